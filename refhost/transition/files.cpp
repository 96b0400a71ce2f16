// Picture files for the library's callers; see transition.h.
#include "transition/transition.h"

namespace transition {

imaging::RgbaImage ReadPicture(const std::filesystem::path& file) {
  try {
    return imaging::ReadPng(file);
  } catch (const imaging::ImageError& error) {
    throw Error(Error::Kind::kFailure, error.what());
  }
}

void CheckOutput(const std::filesystem::path& file, bool overwrite) {
  try {
    imaging::CheckOutputPath(file, overwrite);
  } catch (const imaging::ImageError& error) {
    throw Error(Error::Kind::kFailure, error.what());
  }
}

void WritePicture(const std::filesystem::path& file, const imaging::RgbaImage& picture,
                  bool overwrite) {
  try {
    imaging::WritePng(file, picture, overwrite);
  } catch (const imaging::ImageError& error) {
    throw Error(Error::Kind::kFailure, error.what());
  }
}

}  // namespace transition
