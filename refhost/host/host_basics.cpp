// Error names, pictures and downsampled sizes.
#include <limits>
#include <string>

#include "host/reference_host.h"

namespace refhost {

// A code with a case gives its number and name, as in "0 (PF_Err_NONE)"; one without gives the
// bare number, so unknown codes still yield text.
std::string DescribeError(PF_Err code) {
  const char* name = nullptr;
  switch (code) {
    case PF_Err_NONE:
      name = "PF_Err_NONE";
      break;
    case PF_Err_OUT_OF_MEMORY:
      name = "PF_Err_OUT_OF_MEMORY";
      break;
    case PF_Err_USER_STOPPED:
      name = "PF_Err_USER_STOPPED";
      break;
    case PF_Err_BAD_CALLBACK_PARAM:
      name = "PF_Err_BAD_CALLBACK_PARAM";
      break;
    case PF_Err_BAD_INDEX:
      name = "PF_Err_BAD_INDEX";
      break;
    case PF_Err_BAD_WORLD:
      name = "PF_Err_BAD_WORLD";
      break;
    case PF_Err_NO_SUITE:
      name = "PF_Err_NO_SUITE";
      break;
    case PF_Err_HOST_FAILED:
      name = "PF_Err_HOST_FAILED";
      break;
    default:
      return std::to_string(code);
  }
  return std::to_string(code) + " (" + name + ")";
}

HostImage HostImage::Make(int32_t width, int32_t height, Depth depth) {
  const int64_t pixel_bytes = depth == Depth::k16 ? 8 : 4;
  // Widening before the multiply keeps the check itself from overflowing. A row's bytes must fit
  // in int32_t: at 4 bytes a pixel, width 536870911 passes and 536870912 throws. Zero sizes pass
  // and give no pixels.
  if (width < 0 || height < 0 ||
      int64_t{width} * pixel_bytes > std::numeric_limits<int32_t>::max()) {
    throw HostError("cannot make a picture of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
  }
  HostImage image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  // Rows are packed without padding, and every channel starts at 0.
  image.pixels.assign(size_t(width) * size_t(height) * size_t(pixel_bytes), 0);
  return image;
}

// Rounds up, so a partial last pixel counts: 101 at 1/3 gives (101 + 2) / 3 = 34. Empty or
// negative lengths give 1.
int32_t DownsampledLength(int32_t length, PF_RationalScale factor) {
  if (factor.num <= 0 || factor.den == 0 || uint32_t(factor.num) > factor.den) {
    throw HostError("downsample factor " + std::to_string(factor.num) + "/" +
                    std::to_string(factor.den) + " is not between 0 and 1");
  }
  if (length <= 0) return 1;
  // The product stays below 2^62, so adding den - 1 cannot overflow.
  const uint64_t scaled = (uint64_t(length) * uint64_t(factor.num) + factor.den - 1) / factor.den;
  return scaled < 1 ? 1 : static_cast<int32_t>(scaled);  // num <= den keeps it within length
}

}  // namespace refhost
