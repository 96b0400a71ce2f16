// Which files are pictures, and reading and writing them by their extension: PNG through
// libpng, the other formats through OpenImageIO in the formats module, loaded the first time one
// is needed, when the build has it (LUMIVANE_HAS_OPENIMAGEIO).
#include <optional>
#include <string>

#include "imaging/imaging.h"
#include "imaging/oiio_io.h"

#ifdef LUMIVANE_HAS_OPENIMAGEIO
#include <dlfcn.h>

#include <system_error>
#endif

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

#ifdef LUMIVANE_HAS_OPENIMAGEIO
// The formats module beside the binary that holds this code, one folder up (a plug-in or the
// Python module in a folder of its own), or where an install puts it (lib/lumivane/).
std::optional<fs::path> FindOtherFormatsModule() {
  const std::optional<fs::path> binary = ThisBinary();
  if (!binary) return std::nullopt;
  std::error_code error;
  const fs::path folder = binary->parent_path();
  for (const fs::path& candidate :
       {folder / detail::kOtherFormatsModule, folder.parent_path() / detail::kOtherFormatsModule,
        folder.parent_path() / "lib" / "lumivane" / detail::kOtherFormatsModule,
        folder.parent_path() / "lumivane" / detail::kOtherFormatsModule}) {
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// Loaded once, kept for the process (a failure is tried again on the next picture).
const detail::OtherFormatsTable& LoadOtherFormats() {
  const std::optional<fs::path> module = FindOtherFormatsModule();
  if (!module) {
    throw ImageError(std::string("JPEG, TIFF, OpenEXR and DPX need ") +
                     detail::kOtherFormatsModule +
                     " beside this program or in ../lib/lumivane/, and it is not there");
  }
  void* handle = ::dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw ImageError("cannot load '" + module->string() +
                     "': " + (reason != nullptr ? reason : "unknown reason"));
  }
  using Entry = const detail::OtherFormatsTable* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, detail::kOtherFormatsEntry));
  const detail::OtherFormatsTable* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != detail::kOtherFormatsVersion) {
    ::dlclose(handle);
    throw ImageError("'" + module->string() + "' is not this build's formats module");
  }
  return *table;  // the module stays loaded: its table is used until the process ends
}

const detail::OtherFormatsTable& OtherFormats() {
  static const detail::OtherFormatsTable& table = LoadOtherFormats();
  return table;
}
#endif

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
  RgbaImage picture;
  std::string error;
  if (!OtherFormats().read(file, *kind.other, &picture, &error)) throw ImageError(error);
  return picture;
#else
  throw ImageError("cannot read image '" + file.string() + "': " + kUnavailable);
#endif
}

bool IsPngFile(const fs::path& file) {
  const Kind kind = KindOf(file);
  return kind.picture && !kind.other;
}

std::vector<uint8_t> EncodePicture(const fs::path& file, const RgbaImage& image,
                                   PngCompression png_compression) {
  if (IsPngFile(file)) return EncodePng(image, png_compression);
  const Kind kind = KindOf(file);
  if (!kind.picture) {
    throw ImageError(std::string("a picture's name ends in ") + kExtensions);
  }
#ifdef LUMIVANE_HAS_OPENIMAGEIO
  std::vector<uint8_t> bytes;
  std::string error;
  if (!OtherFormats().encode(image, *kind.other, &bytes, &error)) throw ImageError(error);
  return bytes;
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
