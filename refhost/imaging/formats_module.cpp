// The formats module's one export: the table of its reader and writer (oiio_io.h).
#include <new>
#include <string>

#include "imaging/oiio_io.h"

namespace {

using imaging::detail::OtherFormat;

// Runs work, turning its failure into the message for the other side of the module's edge.
template <typename Work>
bool Guarded(const Work& work, std::string* error, const std::string& out_of_memory) {
  try {
    work();
    return true;
  } catch (const imaging::ImageError& failure) {
    *error = failure.what();
  } catch (const std::bad_alloc&) {
    *error = out_of_memory;
  }
  return false;
}

bool Read(const std::filesystem::path& file, OtherFormat format, imaging::RgbaImage* picture,
          std::string* error) {
  return Guarded([&] { *picture = imaging::detail::ReadWithOpenImageIo(file, format); }, error,
                 "cannot read image '" + file.string() + "': out of memory");
}

bool Encode(const imaging::RgbaImage& image, OtherFormat format, std::vector<uint8_t>* bytes,
            std::string* error) {
  return Guarded([&] { *bytes = imaging::detail::EncodeWithOpenImageIo(image, format); }, error,
                 "out of memory");
}

constexpr imaging::detail::OtherFormatsTable kTable{imaging::detail::kOtherFormatsVersion, &Read,
                                                    &Encode};

}  // namespace

extern "C" __attribute__((visibility("default"))) const imaging::detail::OtherFormatsTable*
lumivane_other_formats() {
  return &kTable;
}
