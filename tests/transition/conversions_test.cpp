// The library's conversions between file pixels and host worlds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "transition/transition.h"

namespace {

using namespace transition;

TEST(Conversions, SixteenBitWorldsRoundTripThroughFilesExactly) {
  for (uint32_t w = 0; w <= kWorld16Max; ++w) {
    ASSERT_EQ(FileToWorld16(WorldToFile16(uint16_t(w))), w);
  }
  EXPECT_EQ(FileToWorld16(0), 0);
  EXPECT_EQ(FileToWorld16(65535), 32768);
  EXPECT_EQ(FileToWorld16(1), 1);  // 0.50001 rounds up
  EXPECT_EQ(WorldToFile16(1), 2);  // 1.99997
  EXPECT_EQ(WorldToFile16(32768), 65535);
  EXPECT_EQ(WorldToFile16(40000), 65535);  // beyond full is written as full
  // Nearest, so file to world to file is off by at most one step of the file.
  for (uint32_t v = 0; v <= 65535; ++v) {
    ASSERT_LE(std::abs(int(WorldToFile16(FileToWorld16(uint16_t(v)))) - int(v)), 1) << v;
  }
}

TEST(Conversions, ImagesKeepChannelsAndAlphaInEveryDepth) {
  imaging::RgbaImage eight = imaging::RgbaImage::Make(2, 1, 8);
  eight.samples = {10, 20, 30, 40, 255, 0, 128, 255};
  const refhost::HostImage world8 = ToHostImage(eight, refhost::Depth::k8);
  const PF_Pixel& p = world8.Row8(0)[0];
  EXPECT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}),
            (std::vector<int>{40, 10, 20, 30}));
  EXPECT_EQ(ToRgbaImage(world8).samples, eight.samples);

  // 8-bit file into a 16-bit world: widened by 257, then onto 0..32768.
  const refhost::HostImage widened = ToHostImage(eight, refhost::Depth::k16);
  const PF_Pixel16& q = widened.Row16(0)[1];
  EXPECT_EQ((std::vector<int>{q.alpha, q.red, q.green, q.blue}),
            (std::vector<int>{32768, 32768, 0, FileToWorld16(128 * 257)}));

  imaging::RgbaImage sixteen = imaging::RgbaImage::Make(1, 1, 16);
  sixteen.samples = {65535, 1, 30000, 2};
  const refhost::HostImage world16 = ToHostImage(sixteen, refhost::Depth::k16);
  const imaging::RgbaImage back = ToRgbaImage(world16);
  EXPECT_EQ(back.bits, 16);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.samples[i], WorldToFile16(FileToWorld16(sixteen.samples[i])));
  }
  // 16-bit file into an 8-bit world: the nearest 8-bit value.
  const refhost::HostImage narrowed = ToHostImage(sixteen, refhost::Depth::k8);
  const PF_Pixel& r = narrowed.Row8(0)[0];
  EXPECT_EQ((std::vector<int>{r.alpha, r.red, r.green, r.blue}),
            (std::vector<int>{0, 255, 0, 117}));
}

}  // namespace
