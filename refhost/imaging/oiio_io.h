// The imaging library's reader and writer of JPEG, TIFF, OpenEXR and DPX files through
// OpenImageIO; private to refhost/imaging. picture_formats.cpp calls them by the extension.
#ifndef LUMIVANE_REFHOST_IMAGING_OIIO_IO_H
#define LUMIVANE_REFHOST_IMAGING_OIIO_IO_H

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/imaging.h"

namespace imaging::detail {

// The formats besides PNG, chosen by a lower-case extension such as ".exr".
enum class OtherFormat { kJpeg, kTiff, kOpenExr, kDpx };

// Reads file as imaging.h describes. Throws ImageError "cannot read image 'FILE': REASON".
RgbaImage ReadWithOpenImageIo(const std::filesystem::path& file, OtherFormat format);

// The file's bytes, encoded in memory. Throws ImageError "cannot encode FORMAT: REASON".
std::vector<uint8_t> EncodeWithOpenImageIo(const RgbaImage& image, OtherFormat format);

}  // namespace imaging::detail

#endif  // LUMIVANE_REFHOST_IMAGING_OIIO_IO_H
