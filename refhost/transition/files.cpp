// Picture files for the library's callers; see transition.h. The format follows the extension
// (imaging::ReadPicture, imaging::WritePicture): PNG, and JPEG, TIFF, OpenEXR and DPX in a build
// with OpenImageIO.
#include "transition/transition.h"

namespace transition {

imaging::RgbaImage ReadPicture(const std::filesystem::path& file) {
  try {
    return imaging::ReadPicture(file);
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
                  bool overwrite, imaging::PngCompression png_compression) {
  try {
    imaging::WritePicture(file, picture, overwrite, png_compression);
  } catch (const imaging::ImageError& error) {
    throw Error(Error::Kind::kFailure, error.what());
  }
}

}  // namespace transition
