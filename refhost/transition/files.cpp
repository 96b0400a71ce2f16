// Picture files for the library's callers; see transition.h. The format follows the extension
// (imaging::ReadPicture, imaging::WritePicture): PNG, and JPEG, TIFF, OpenEXR and DPX in a build
// with OpenImageIO.
#include "transition/transition.h"

#include <functional>
#include <vector>

#include "transition/together.h"

namespace transition {

imaging::RgbaImage ReadPicture(const std::filesystem::path& file) {
  try {
    return imaging::ReadPicture(file);
  } catch (const imaging::ImageError& error) {
    throw Error(Error::Kind::kFailure, error.what());
  }
}

std::vector<imaging::RgbaImage> ReadPictures(std::span<const std::filesystem::path> files) {
  std::vector<imaging::RgbaImage> pictures(files.size());
  std::vector<std::function<void()>> reads;
  reads.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    reads.emplace_back([&, i] { pictures[i] = ReadPicture(files[i]); });
  }
  detail::RunTogether(reads);
  return pictures;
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
