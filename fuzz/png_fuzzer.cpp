// PNG data as the tool reads it from an image file. Any input must end in an image or an
// ImageError; an image that decodes must encode and decode again to the same samples.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/imaging.h"

namespace {

// Headers that declare a picture within the accepted limits but larger than this are left out:
// decoding starts by taking the memory for the whole picture (up to 2 GiB at the limits), which
// is the decoder's design, and would only slow the search. Sizes above the limits still go in,
// since they must be refused before any such allocation.
constexpr uint64_t kLargestPixelsTried = uint64_t{1} << 20;

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

bool LargeButAccepted(std::span<const uint8_t> bytes) {
  if (bytes.size() < 24) return false;
  const uint64_t width = BigEndian32(bytes.data() + 16);
  const uint64_t height = BigEndian32(bytes.data() + 20);
  const bool within_limits = width <= uint64_t(imaging::kMaxDimension) &&
                             height <= uint64_t(imaging::kMaxDimension) &&
                             width * height <= uint64_t(imaging::kMaxPixels);
  return within_limits && width * height > kLargestPixelsTried;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (LargeButAccepted(bytes)) return -1;  // not added to the corpus
  imaging::RgbaImage image;
  try {
    image = imaging::ReadPngFromMemory(bytes);
  } catch (const imaging::ImageError&) {
    return 0;
  }
  if (image.width < 1 || image.height < 1 || (image.bits != 8 && image.bits != 16) ||
      image.samples.size() != size_t(image.width) * size_t(image.height) * 4) {
    __builtin_trap();
  }
  const std::vector<uint8_t> encoded = imaging::EncodePng(image);
  const imaging::RgbaImage again = imaging::ReadPngFromMemory(encoded);
  if (again.width != image.width || again.height != image.height || again.bits != image.bits ||
      again.samples != image.samples) {
    __builtin_trap();
  }
  return 0;
}
