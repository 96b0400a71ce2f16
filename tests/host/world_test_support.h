// Small worlds over vectors of pixels, for the pixel and iterate tests.
#ifndef LUMIVANE_TESTS_HOST_WORLD_TEST_SUPPORT_H
#define LUMIVANE_TESTS_HOST_WORLD_TEST_SUPPORT_H

#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace hosttest {

// Owns a block of pixels and presents it as a PF_EffectWorld, so tests can hand it to host code
// and then inspect it through at(). The world's data pointer refers into the vector, so copying is
// deleted and the vector must not be resized. Small helpers make grey pixels, fill rows and
// compare pixels field by field.
template <typename Pixel>
struct TestWorld {
  std::vector<Pixel> pixels;  // rows of `stride` pixels
  int32_t stride = 0;
  PF_EffectWorld world{};

  // Padding counts pixels, not bytes: width 3 with padding 1 in 8-byte pixels gives a stride of 4
  // and rowbytes of 32.
  TestWorld(int32_t width, int32_t height, int32_t padding = 0)
      : pixels(size_t(width + padding) * size_t(height)), stride(width + padding) {
    world.world_flags = sizeof(Pixel) == 8 ? PF_WorldFlag_DEEP : 0;
    world.rowbytes = stride * int32_t(sizeof(Pixel));
    world.width = width;
    world.height = height;
    world.data = pixels.data();
  }
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  Pixel& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
};

using World8 = TestWorld<PF_Pixel>;
using World16 = TestWorld<PF_Pixel16>;

inline PF_Pixel Grey8(uint8_t v, uint8_t alpha = 255) {
  return PF_Pixel{alpha, v, v, v};
}
// Full alpha is 32768 at this depth, not 65535.
inline PF_Pixel16 Grey16(uint16_t v, uint16_t alpha = 32768) {
  return PF_Pixel16{alpha, v, v, v};
}

// A world of one row holding the given grey values (alpha full).
inline void FillRow(World8& world, int32_t y, const std::vector<uint8_t>& values) {
  for (size_t x = 0; x < values.size(); ++x) world.at(int32_t(x), y) = Grey8(values[x]);
}

inline bool operator==(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator==(const PF_Pixel16& a, const PF_Pixel16& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace hosttest

#endif  // LUMIVANE_TESTS_HOST_WORLD_TEST_SUPPORT_H
