// Skipping a suite that cannot run on this machine, except under CI: there every suite must run
// where the machine is set up for it (ffmpeg, root, an AVX2 processor), so a skip is a failure.
#ifndef LUMIVANE_TESTS_SUPPORT_CI_SKIP_H
#define LUMIVANE_TESTS_SUPPORT_CI_SKIP_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

// CI=true, as CI services set it.
inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// GTEST_SKIP with the reason, or under CI a failure with it.
#define LUMIVANE_SKIP_UNLESS_CI(reason)                                              \
  do {                                                                               \
    if (RunningInCi()) {                                                             \
      GTEST_FAIL() << reason << " (CI=true: this suite must run on the CI machine)"; \
    }                                                                                \
    GTEST_SKIP() << reason;                                                          \
  } while (false)

#endif  // LUMIVANE_TESTS_SUPPORT_CI_SKIP_H
