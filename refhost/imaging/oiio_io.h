// The imaging library's reader and writer of JPEG, TIFF, OpenEXR and DPX files through
// OpenImageIO; private to refhost/imaging. picture_formats.cpp calls them by the extension.
#ifndef LUMIVANE_REFHOST_IMAGING_OIIO_IO_H
#define LUMIVANE_REFHOST_IMAGING_OIIO_IO_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/imaging.h"

namespace imaging::detail {

// The formats besides PNG, chosen by a lower-case extension such as ".exr".
enum class OtherFormat { kJpeg, kTiff, kOpenExr, kDpx };

// Reads file as imaging.h describes. Throws ImageError "cannot read image 'FILE': REASON".
RgbaImage ReadWithOpenImageIo(const std::filesystem::path& file, OtherFormat format);

// The file's bytes, encoded in memory. Throws ImageError "cannot encode FORMAT: REASON".
std::vector<uint8_t> EncodeWithOpenImageIo(const RgbaImage& image, OtherFormat format);

// The formats module (liblumivane_formats.so) holds these two and OpenImageIO, and is loaded
// only when a picture of these formats is read or written: linking OpenImageIO into every binary
// would cost each start of the tool, of melt with the frei0r plug-in and of Python's import
// lumivane the loading of its hundreds of libraries. Its one export, kOtherFormatsEntry, gives
// this table; errors come back as text, not as exceptions across the module's edge.
struct OtherFormatsTable {
  uint32_t version;  // kOtherFormatsVersion
  bool (*read)(const std::filesystem::path& file, OtherFormat format, RgbaImage* picture,
               std::string* error);
  bool (*encode)(const RgbaImage& image, OtherFormat format, std::vector<uint8_t>* bytes,
                 std::string* error);
};
inline constexpr uint32_t kOtherFormatsVersion = 1;
inline constexpr const char* kOtherFormatsEntry = "lumivane_other_formats";
inline constexpr const char* kOtherFormatsModule = "liblumivane_formats.so";

}  // namespace imaging::detail

#endif  // LUMIVANE_REFHOST_IMAGING_OIIO_IO_H
