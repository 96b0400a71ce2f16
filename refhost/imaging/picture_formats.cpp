// Which files are pictures, and reading and writing them by their extension: PNG through
// libpng, the other formats through OpenImageIO when the build has it (LUMIVANE_HAS_OPENIMAGEIO).
#include <optional>
#include <string>

#include "imaging/imaging.h"
#include "imaging/oiio_io.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;
using detail::OtherFormat;

std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

// What an extension names: PNG (nullopt in kind), another picture format, or nothing.
struct Kind {
  bool picture = false;
  std::optional<OtherFormat> other;
};

Kind KindOf(const fs::path& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".png") return {true, std::nullopt};
  if (extension == ".jpg" || extension == ".jpeg") return {true, OtherFormat::kJpeg};
  if (extension == ".tif" || extension == ".tiff") return {true, OtherFormat::kTiff};
  if (extension == ".exr") return {true, OtherFormat::kOpenExr};
  if (extension == ".dpx") return {true, OtherFormat::kDpx};
  return {};
}

#ifndef LUMIVANE_HAS_OPENIMAGEIO
constexpr const char* kUnavailable =
    "this build reads and writes PNG pictures only (it was built without OpenImageIO)";
#endif
constexpr const char* kExtensions = ".png, .jpg, .jpeg, .tif, .tiff, .exr or .dpx";

}  // namespace

bool IsPictureFile(const fs::path& file) {
  return KindOf(file).picture;
}

bool HasOtherPictureFormats() {
#ifdef LUMIVANE_HAS_OPENIMAGEIO
  return true;
#else
  return false;
#endif
}

std::string PictureFormatsText() {
  return HasOtherPictureFormats() ? "PNG, JPEG, TIFF, OpenEXR and DPX"
                                  : "PNG only (this build has no OpenImageIO)";
}

RgbaImage ReadPicture(const fs::path& file) {
  const Kind kind = KindOf(file);
  if (kind.picture && !kind.other) return ReadPng(file);
  if (!kind.picture) {
    throw ImageError("cannot read image '" + file.string() + "': not a picture file (" +
                     kExtensions + ")");
  }
#ifdef LUMIVANE_HAS_OPENIMAGEIO
  return detail::ReadWithOpenImageIo(file, *kind.other);
#else
  throw ImageError("cannot read image '" + file.string() + "': " + kUnavailable);
#endif
}

std::vector<uint8_t> EncodePicture(const fs::path& file, const RgbaImage& image,
                                   PngCompression png_compression) {
  const Kind kind = KindOf(file);
  if (kind.picture && !kind.other) return EncodePng(image, png_compression);
  if (!kind.picture) {
    throw ImageError(std::string("a picture's name ends in ") + kExtensions);
  }
#ifdef LUMIVANE_HAS_OPENIMAGEIO
  return detail::EncodeWithOpenImageIo(image, *kind.other);
#else
  throw ImageError(kUnavailable);
#endif
}

void WritePicture(const fs::path& file, const RgbaImage& image, bool overwrite,
                  PngCompression png_compression) {
  CheckOutputPath(file, overwrite);
  std::vector<uint8_t> encoded;
  try {
    encoded = EncodePicture(file, image, png_compression);
  } catch (const ImageError& error) {
    throw ImageError("cannot write '" + file.string() + "': " + error.what());
  }
  WriteFileAtomically(file, encoded, overwrite);
}

}  // namespace imaging
