// The library's conversions between file pixels and host worlds (decoded video frames among
// them), and PNG files made straight from worlds, and worlds packed for the video encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "transition/transition.h"
#include "video/video.h"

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

// A world's PNG file made a row at a time is the file of its picture, byte for byte: both
// depths, every compression, opaque worlds (alpha at or, in 16 bits, beyond full: written as
// RGB) and worlds with one pixel not quite opaque (RGBA), colour samples beyond full included.
// A world of pseudo-random pixels whose alpha is alpha_full everywhere but at the last pixel.
refhost::HostImage NoisyWorld(refhost::Depth depth, uint16_t alpha_full, uint16_t alpha_last) {
  refhost::HostImage world = refhost::HostImage::Make(13, 9, depth);
  uint32_t state = 7;
  for (int32_t y = 0; y < world.height; ++y) {
    for (int32_t x = 0; x < world.width; ++x) {
      state = state * 1664525u + 1013904223u;
      const bool last = x == world.width - 1 && y == world.height - 1;
      const uint16_t alpha = last ? alpha_last : alpha_full;
      if (depth == refhost::Depth::k16) {
        const auto sample = [&](int shift) { return uint16_t((state >> shift) % 33000u); };
        world.Row16(y)[x] = PF_Pixel16{alpha, sample(0), sample(5), sample(10)};
      } else {
        const auto sample = [&](int shift) { return uint8_t(state >> shift); };
        world.Row8(y)[x] = PF_Pixel{uint8_t(alpha), sample(0), sample(8), sample(16)};
      }
    }
  }
  return world;
}

struct AlphaCase {
  refhost::Depth depth;
  uint16_t alpha_full;  // the alpha of every pixel but one
  uint16_t alpha_last;
};
const AlphaCase kAlphaCases[] = {{refhost::Depth::k8, 255, 255},
                                 {refhost::Depth::k8, 255, 254},
                                 {refhost::Depth::k16, kWorld16Max, kWorld16Max},
                                 {refhost::Depth::k16, kWorld16Max, 40000},
                                 {refhost::Depth::k16, 40000, kWorld16Max - 1}};

TEST(Conversions, WorldsEncodeAsPngLikeTheirPictures) {
  const imaging::PngCompression compressions[] = {imaging::PngCompression::kFast,
                                                  imaging::PngCompression::kDefault,
                                                  imaging::PngCompression::kSmallest};
  for (const AlphaCase& c : kAlphaCases) {
    const refhost::HostImage world = NoisyWorld(c.depth, c.alpha_full, c.alpha_last);
    for (const imaging::PngCompression compression : compressions) {
      EXPECT_EQ(EncodePng(world, compression), imaging::EncodePng(ToRgbaImage(world), compression))
          << "depth " << int(c.depth) << ", alpha " << c.alpha_full << " and " << c.alpha_last
          << ", compression " << int(compression);
    }
  }
}

// A world packed for the encoder's pipe gives the bytes the video writer sends for its picture;
// a buffer of another length is refused.
TEST(Conversions, WorldsPackForVideoLikeTheirPictures) {
  for (const AlphaCase& c : kAlphaCases) {
    const refhost::HostImage world = NoisyWorld(c.depth, c.alpha_full, c.alpha_last);
    const imaging::RgbaImage picture = ToRgbaImage(world);
    std::vector<uint8_t> expected(picture.samples.size() * (picture.bits == 16 ? 2u : 1u));
    video::VideoWriter::PackFrame(picture, expected);
    EXPECT_EQ(PackForVideo(world), expected)
        << "depth " << int(c.depth) << ", alpha " << c.alpha_full << " and " << c.alpha_last;
    expected.pop_back();
    EXPECT_THROW(video::VideoWriter::PackFrame(picture, expected), video::VideoError);
  }
}

// A decoded frame becomes the world of its picture, made straight from its packed samples: one
// byte a sample at 8 and (widened) at 16 bits, two at 16, into worlds of both depths.
TEST(Conversions, DecodedFramesBecomeTheWorldsOfTheirPictures) {
  const std::pair<int, bool> packings[] = {{8, false}, {16, false}, {16, true}};
  for (const auto& [bits, two_bytes] : packings) {
    video::RawFrame raw{7, 3, bits, two_bytes, video::FrameBytes(7 * 3 * 4 * (two_bytes ? 2 : 1))};
    uint32_t state = 11;
    for (uint8_t& byte : raw.bytes) {
      state = state * 1664525u + 1013904223u;
      byte = uint8_t(state >> 24);
    }
    imaging::RgbaImage picture;
    video::Unpack(raw, picture);
    for (const refhost::Depth depth : {refhost::Depth::k8, refhost::Depth::k16}) {
      const refhost::HostImage direct = ToHostImage(
          PackedSamples{raw.bytes.data(), raw.width, raw.height, bits, two_bytes}, depth);
      EXPECT_EQ(direct.pixels, ToHostImage(picture, depth).pixels)
          << bits << " bits, " << (two_bytes ? 2 : 1) << " bytes a sample, depth " << int(depth);
    }
  }
}

}  // namespace
