// The formats module's one export: the table of its reader and writer (oiio_io.h).
#include <new>
#include <string>

#include "imaging/oiio_io.h"

namespace {

using imaging::detail::OtherFormat;

bool Read(const std::filesystem::path& file, OtherFormat format, imaging::RgbaImage* picture,
          std::string* error) {
  try {
    *picture = imaging::detail::ReadWithOpenImageIo(file, format);
    return true;
  } catch (const imaging::ImageError& failure) {
    *error = failure.what();
  } catch (const std::bad_alloc&) {
    *error = "cannot read image '" + file.string() + "': out of memory";
  }
  return false;
}

bool Encode(const imaging::RgbaImage& image, OtherFormat format, std::vector<uint8_t>* bytes,
            std::string* error) {
  try {
    *bytes = imaging::detail::EncodeWithOpenImageIo(image, format);
    return true;
  } catch (const imaging::ImageError& failure) {
    *error = failure.what();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  }
  return false;
}

constexpr imaging::detail::OtherFormatsTable kTable{imaging::detail::kOtherFormatsVersion, &Read,
                                                    &Encode};

}  // namespace

extern "C" __attribute__((visibility("default"))) const imaging::detail::OtherFormatsTable*
lumivane_other_formats() {
  return &kTable;
}
