// The message of the ImageError that an action throws, for tests of refusals.
#ifndef LUMIVANE_TESTS_TOOL_IMAGE_ERRORS_H
#define LUMIVANE_TESTS_TOOL_IMAGE_ERRORS_H

#include <functional>
#include <string>

#include "imaging/imaging.h"

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const imaging::ImageError& error) {
    return error.what();
  }
  return "<no ImageError>";
}

#endif  // LUMIVANE_TESTS_TOOL_IMAGE_ERRORS_H
