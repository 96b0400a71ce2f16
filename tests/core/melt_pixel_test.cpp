#include "render/melt_pixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "render/melt_geometry.h"
#include "render/melt_pass.h"

namespace lumivane {
namespace {

// A test double of the host's sampling and math callbacks: records what it was given and answers
// with configured pixels and codes. The sampled world tells which layer was asked for.
struct SampleCall {
  PF_Fixed x;
  PF_Fixed y;
  PF_SampPB block;
};

struct HostDouble {
  std::vector<SampleCall> input_calls;
  std::vector<SampleCall> reveal_calls;
  std::vector<double> pow_bases;
  int sqrt_calls = 0;
  PF_Err input_code = PF_Err_NONE;
  PF_Err reveal_code = PF_Err_NONE;
  PF_Pixel16 input_sample{};  // returned for the input layer (8-bit: low byte of each channel)
  PF_Pixel16 reveal_sample{};
  double pow_result = std::numeric_limits<double>::quiet_NaN();  // NaN: the real power
  const PF_EffectWorld* input_world = nullptr;

  int host_calls() const {
    return int(input_calls.size() + reveal_calls.size() + pow_bases.size()) + sqrt_calls;
  }
};

thread_local HostDouble* current_host = nullptr;

HostDouble& Host(PF_EffectRef ref) {
  return *reinterpret_cast<HostDouble*>(ref);
}

template <class Pixel>
PF_Err Sample(PF_EffectRef ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* block, Pixel* dst) {
  HostDouble& host = Host(ref);
  const bool input = block->src == host.input_world;
  (input ? host.input_calls : host.reveal_calls).push_back({x, y, *block});
  const PF_Pixel16& p = input ? host.input_sample : host.reveal_sample;
  using Channel = decltype(dst->alpha);
  *dst = Pixel{Channel(p.alpha), Channel(p.red), Channel(p.green), Channel(p.blue)};
  return input ? host.input_code : host.reveal_code;
}

double CountedSqrt(double x) {
  ++current_host->sqrt_calls;
  return std::sqrt(x);
}

double RecordedPow(double x, double y) {
  current_host->pow_bases.push_back(x);
  return std::isnan(current_host->pow_result) ? std::pow(x, y) : current_host->pow_result;
}

// One melt pass over small worlds: a float map, the effect's own layer and the reveal copy, with
// the record filled as the render driver fills it (light for "Softness" 10, full resolution).
template <class PixelT>
struct PassFixture {
  using Pixel = PixelT;
  static constexpr bool kDeep = sizeof(Pixel) == 8;

  int32_t width;
  int32_t height;
  std::vector<float> map_values;
  std::vector<Pixel> input_pixels;
  std::vector<Pixel> reveal_pixels;
  PF_EffectWorld map{}, input{}, reveal{};
  HostDouble host;
  PF_UtilTable utils{};
  PF_InData in_data{};
  MeltPassRecord pass{};

  PassFixture(int32_t w, int32_t h)
      : width(w),
        height(h),
        map_values(size_t(w * h)),
        input_pixels(size_t(w * h)),
        reveal_pixels(size_t(w * h)) {
    using Channel = decltype(Pixel{}.alpha);
    for (int32_t i = 0; i < w * h; ++i) {
      input_pixels[size_t(i)] = Pixel{10, 20, 30, static_cast<Channel>(40 + i)};
      reveal_pixels[size_t(i)] = Pixel{200, 150, 100, static_cast<Channel>(50 + i)};
    }
    auto make = [&](PF_EffectWorld& world, void* data, int32_t pixel_bytes) {
      world.width = w;
      world.height = h;
      world.rowbytes = w * pixel_bytes;
      world.data = data;
      world.world_flags = kDeep && pixel_bytes == 8 ? PF_WorldFlag_DEEP : 0;
    };
    make(map, map_values.data(), 4);
    make(input, input_pixels.data(), int32_t(sizeof(Pixel)));
    make(reveal, reveal_pixels.data(), int32_t(sizeof(Pixel)));
    host.input_world = &input;
    utils.area_sample = Sample<PF_Pixel>;
    utils.area_sample16 = Sample<PF_Pixel16>;
    utils.ansi.sqrt = CountedSqrt;
    utils.ansi.pow = RecordedPow;
    in_data.utils = &utils;
    in_data.effect_ref = reinterpret_cast<PF_EffectRef>(&host);

    const double z = 20.0 / 20.0 + 0.25;
    const double length = std::sqrt((0.25 + 0.25) + z * z);
    pass.light[0] = -0.5 * (1.0 / length);
    pass.light[1] = -0.5 * (1.0 / length);
    pass.light[2] = z * (1.0 / length);
    pass.displacement = 25.0;
    pass.map_world = &map;
    pass.map_stride = map.rowbytes >> 2;
    pass.max_x = w - 1.0;
    pass.max_y = h - 1.0;
    pass.inv_scale_x = pass.inv_scale_y = pass.scale_x = pass.scale_y = 1.0;
    pass.scale_x_fixed = pass.scale_y_fixed = 65536.0;
    pass.input_samp.src = &input;
    pass.reveal_samp.src = &reveal;
    pass.in_data = &in_data;
    pass.map_width = w;
    pass.map_height = h;
  }
  ~PassFixture() { current_host = nullptr; }
  PassFixture(const PassFixture&) = delete;
  PassFixture& operator=(const PassFixture&) = delete;

  float& MapAt(int32_t x, int32_t y) { return map_values[size_t(y * width + x)]; }
  void FillMap(float v) { std::fill(map_values.begin(), map_values.end(), v); }
  Pixel InputAt(int32_t x, int32_t y) const { return input_pixels[size_t(y * width + x)]; }
  Pixel RevealAt(int32_t x, int32_t y) const { return reveal_pixels[size_t(y * width + x)]; }

  PF_Err Run(int32_t x, int32_t y, Pixel* out) {
    current_host = &host;  // the math callbacks carry no context
    Pixel in = InputAt(x, y);
    if constexpr (kDeep) {
      return MeltPixel16(&pass, x, y, &in, out);
    } else {
      return MeltPixel8(&pass, x, y, &in, out);
    }
  }
};

template <class Pixel>
bool Same(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class Pixel>
class MeltPixelBothDepths : public ::testing::Test {};
using Depths = ::testing::Types<PF_Pixel, PF_Pixel16>;
TYPED_TEST_SUITE(MeltPixelBothDepths, Depths);

TYPED_TEST(MeltPixelBothDepths, MapZeroPassesTheInputThroughWithoutHostCalls) {
  PassFixture<TypeParam> f(4, 3);
  f.FillMap(0.0f);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      TypeParam out{};
      EXPECT_EQ(f.Run(x, y, &out), PF_Err_NONE);
      EXPECT_TRUE(Same(out, f.InputAt(x, y)));
    }
  }
  EXPECT_EQ(f.host.host_calls(), 0);
}

TYPED_TEST(MeltPixelBothDepths, MapOneShowsTheRevealCopyExactlyAtEveryPixel) {
  PassFixture<TypeParam> f(4, 3);
  f.FillMap(1.0f);
  f.pass.displacement = 500.0;
  f.pass.high_quality = true;
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      TypeParam out{};
      EXPECT_EQ(f.Run(x, y, &out), PF_Err_NONE);
      EXPECT_TRUE(Same(out, f.RevealAt(x, y)));
    }
  }
  EXPECT_EQ(f.host.host_calls(), 0);
}

// The map value picks the case: k = trunc(v * map scale) below 1 the input, at the full channel
// value or beyond the reveal copy, between them the melt (two samples). Values no map should hold
// (NaN, infinities, far beyond the 32-bit range) fall where trunc's saturation puts them.
template <class Pixel>
void ExpectCase(PassFixture<Pixel>& f, float v, char expected) {
  f.FillMap(v);
  Pixel out{};
  f.Run(1, 1, &out);
  const size_t samples = f.host.input_calls.size() + f.host.reveal_calls.size();
  const char got = samples == 2                            ? 'm'
                   : samples != 0                          ? '?'
                   : Same(out, f.InputAt(1, 1))            ? 'i'
                   : Same(out, f.reveal_pixels[size_t(4)]) ? 'r'
                                                           : '?';
  EXPECT_EQ(got, expected) << (PassFixture<Pixel>::kDeep ? "16" : "8") << "-bit v = " << v;
}

TEST(MeltPixelThresholds, MapScaleSelectsTheCase) {
  struct Case {
    bool deep;
    float v;
    char expected;  // 'i' the input, 'r' the reveal copy, 'm' the melt
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {false, 0.003921568393707275f, 'i'},  // just below the float nearest 1/255
      {false, 0.003921568859368563f, 'm'},  // the float nearest 1/255
      {false, 0.99999994f, 'm'},            // k = 254
      {false, 1.0f, 'r'},
      {true, 3.0517578125e-05f, 'm'},  // 1/32768
      {true, std::nextafter(3.0517578125e-05f, 0.0f), 'i'},
      {true, 0.99999994f, 'm'},  // k = 32767
      {true, 1.0f, 'r'},
  };
  for (const Case& c : cases) {
    if (c.deep) {
      PassFixture<PF_Pixel16> f(3, 3);
      ExpectCase(f, c.v, c.expected);
    } else {
      PassFixture<PF_Pixel> f(3, 3);
      ExpectCase(f, c.v, c.expected);
    }
  }
  const std::pair<float, char> extremes[] = {{std::numeric_limits<float>::quiet_NaN(), 'i'},
                                             {-kInf, 'i'},
                                             {-1e30f, 'i'},
                                             {-0.5f, 'i'},
                                             {0.0f, 'i'},
                                             {1e30f, 'r'},
                                             {kInf, 'r'}};
  for (const auto& [v, expected] : extremes) {
    PassFixture<PF_Pixel> f8(3, 3);
    ExpectCase(f8, v, expected);
    PassFixture<PF_Pixel16> f16(3, 3);
    ExpectCase(f16, v, expected);
  }
}

// A flat neighbourhood has no slope: no displacement, and with the default light a reflection
// term of 0.87, whose highlight (below 2e-8) cannot show: the power is not asked for, unless a
// 16-bit channel lies above full, which a faint highlight can move.
TEST(MeltPixel, FlatNeighbourhoodSamplesInPlace) {
  PassFixture<PF_Pixel> f(5, 4);
  f.FillMap(0.5f);
  f.pass.displacement = 100.0;
  PF_Pixel out{};
  EXPECT_EQ(f.Run(3, 2, &out), PF_Err_NONE);
  ASSERT_EQ(f.host.input_calls.size(), 1u);
  ASSERT_EQ(f.host.reveal_calls.size(), 1u);
  EXPECT_EQ(f.host.input_calls[0].x, 3 * 65536);
  EXPECT_EQ(f.host.input_calls[0].y, 2 * 65536);
  EXPECT_EQ(f.host.reveal_calls[0].x, 3 * 65536);
  EXPECT_EQ(f.host.reveal_calls[0].y, 2 * 65536);
  EXPECT_EQ(f.host.sqrt_calls, 1);
  EXPECT_TRUE(f.host.pow_bases.empty());

  PassFixture<PF_Pixel16> deep(5, 4);
  deep.FillMap(0.5f);
  deep.host.input_sample = deep.host.reveal_sample = {100, 40000, 100, 100};
  PF_Pixel16 out16{};
  EXPECT_EQ(deep.Run(3, 2, &out16), PF_Err_NONE);
  ASSERT_EQ(deep.host.pow_bases.size(), 1u);
  EXPECT_NEAR(deep.host.pow_bases[0], 0.86989, 1e-5);
  EXPECT_LT(std::pow(deep.host.pow_bases[0], 128.0), 2e-8);
  EXPECT_EQ(out16.red, 40000);  // this highlight is too faint even for it
}

// Wherever the power is skipped, the highlight it would have given moves no channel from 0 to
// full at either depth; where a 16-bit channel lies above full it is not skipped, since even a
// faint highlight can move that channel.
TEST(MeltGeometry, SkippedHighlightsCannotShow) {
  for (int32_t step = 1; step < 2000; ++step) {
    const double h = step / 2000.0;
    if (HighlightMayShow(h, false)) continue;
    const float weight = std::min(1.0f, static_cast<float>(std::pow(h, 128.0)));
    // One float up: a power a unit off rounds to at most this.
    const float faintest = std::nextafter(weight, 1.0f);
    for (int32_t c = 0; c <= 255; ++c) ASSERT_EQ(BlendChannel<uint8_t>(c, 255, faintest), c) << h;
    for (int32_t c = 0; c <= 32768; ++c) {
      ASSERT_EQ(BlendChannel<uint16_t>(c, 32768, faintest), c) << h;
    }
    EXPECT_TRUE(HighlightMayShow(h, true));
  }
  const float faintest_skipped = static_cast<float>(std::pow(std::nextafter(0.9, 0.0), 128.0));
  EXPECT_EQ(BlendChannel<uint16_t>(65535, 32768, faintest_skipped), 65534);
  for (const double none : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(HighlightMayShow(none, true));
  }
}

// The pixel blend (in vectors where the build has them) gives every channel the channel blend
// gives: every pair of 8-bit channels, and 16-bit ones up to the largest a world holds, at the
// weights the render uses, from the faintest map value to full.
TEST(MeltGeometry, PixelBlendEqualsTheChannelBlends) {
  std::vector<float> weights = {
      0.0f, 1.0f / 255.0f, 1.0f / 32768.0f, 0.1f, 0.5f, std::nextafter(1.0f, 0.0f), 1.0f};
  std::mt19937 random(12);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 8; ++i) weights.push_back(unit(random));
  const auto same = [](const auto& a, const auto& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
  };
  for (const float weight : weights) {
    for (int32_t from = 0; from <= 255; ++from) {
      for (int32_t to = 0; to <= 255; ++to) {
        const PF_Pixel a{uint8_t(from), uint8_t(to), uint8_t(255 - from), uint8_t(to / 2)};
        const PF_Pixel b{uint8_t(to), uint8_t(from), uint8_t(to / 3), uint8_t(255 - to)};
        ASSERT_TRUE(same(BlendPixel(a, b, weight), BlendPixelPlain(a, b, weight)))
            << from << " " << to << " " << weight;
      }
    }
    std::uniform_int_distribution<int32_t> channel(0, 65535);
    const auto pixel16 = [&] {
      return PF_Pixel16{uint16_t(channel(random)), uint16_t(channel(random)),
                        uint16_t(channel(random)), uint16_t(channel(random))};
    };
    for (int i = 0; i < 20000; ++i) {
      const PF_Pixel16 a = pixel16();
      const PF_Pixel16 b = i % 4 == 0 ? PF_Pixel16{a.alpha, 32768, 32768, 32768} : pixel16();
      ASSERT_TRUE(same(BlendPixel(a, b, weight), BlendPixelPlain(a, b, weight))) << weight;
    }
    const PF_Pixel16 low{0, 0, 32768, 65535};
    const PF_Pixel16 high{65535, 32768, 0, 0};
    ASSERT_TRUE(same(BlendPixel(low, high, weight), BlendPixelPlain(low, high, weight)));
  }
}

// At x = 0 the left neighbour is the pixel itself, at y = 0 the one above: no slope there, even
// beside a steep step.
TEST(MeltPixel, FirstColumnAndRowTakeThemselvesAsNeighbours) {
  PassFixture<PF_Pixel> f(3, 3);
  f.FillMap(0.5f);
  f.MapAt(1, 0) = 0.9f;
  f.MapAt(0, 1) = 0.1f;
  f.pass.displacement = 100.0;
  PF_Pixel out{};
  f.Run(0, 0, &out);
  ASSERT_EQ(f.host.input_calls.size(), 1u);
  EXPECT_EQ(f.host.input_calls[0].x, 0);
  EXPECT_EQ(f.host.input_calls[0].y, 0);

  // At (1, 0) the left neighbour is lower: the slope points left, the row stays.
  f.MapAt(0, 0) = 0.2f;
  f.Run(1, 0, &out);
  ASSERT_EQ(f.host.input_calls.size(), 2u);
  EXPECT_NE(f.host.input_calls[1].x, 65536);
  EXPECT_EQ(f.host.input_calls[1].y, 0);
}

struct BlendCase {
  uint16_t a;
  uint16_t b;
  float v;
  uint16_t expected;
};

// The left and upper neighbours of (1, 1) a little lower, so that the surface there faces the
// half-way direction between the default light and the view: a reflection term of about 1.
template <class Pixel>
void FaceTheLight(PassFixture<Pixel>& f) {
  f.FillMap(0.5f);
  f.MapAt(0, 1) = 0.487f;
  f.MapAt(1, 0) = 0.487f;
}

// Blend and highlight truncate after two single-precision roundings; alpha is blended but never
// lit.
TEST(MeltPixel, BlendTruncatesAndHighlightSparesAlpha) {
  const BlendCase blends8[] = {{0, 255, 0.1f, 25}, {200, 100, 0.5f, 150}};
  for (const BlendCase& c : blends8) {
    PassFixture<PF_Pixel> f(3, 3);
    f.FillMap(c.v);
    f.host.pow_result = 0.0;
    f.host.input_sample = {c.a, c.a, c.a, c.a};
    f.host.reveal_sample = {c.b, c.b, c.b, c.b};
    PF_Pixel out{};
    f.Run(1, 1, &out);
    EXPECT_TRUE(Same(out, PF_Pixel{uint8_t(c.expected), uint8_t(c.expected), uint8_t(c.expected),
                                   uint8_t(c.expected)}))
        << c.a << " to " << c.b;
  }
  {
    PassFixture<PF_Pixel16> f(3, 3);
    f.FillMap(0.1f);
    f.host.pow_result = 0.0;
    f.host.reveal_sample = {32768, 32768, 32768, 32768};
    PF_Pixel16 out{};
    f.Run(1, 1, &out);
    EXPECT_TRUE(Same(out, PF_Pixel16{3276, 3276, 3276, 3276}));
  }
  struct HighlightCase {
    double power;
    uint16_t expected8;
    uint16_t expected16;
  };
  const HighlightCase lights[] = {{0.5, 177, 16434}, {3.0, 255, 32768}, {1e-9, 100, 100}};
  for (const HighlightCase& c : lights) {
    PassFixture<PF_Pixel> f8(3, 3);
    PassFixture<PF_Pixel16> f16(3, 3);
    PF_Pixel out8{};
    PF_Pixel16 out16{};
    FaceTheLight(f8);
    f8.host.pow_result = c.power;
    f8.host.input_sample = f8.host.reveal_sample = {100, 100, 100, 100};
    f8.Run(1, 1, &out8);
    FaceTheLight(f16);
    f16.host.pow_result = c.power;
    f16.host.input_sample = f16.host.reveal_sample = {100, 100, 100, 100};
    f16.Run(1, 1, &out16);
    ASSERT_EQ(f8.host.pow_bases.size(), 1u);
    EXPECT_GT(f8.host.pow_bases[0], 0.99);
    EXPECT_TRUE(
        Same(out8, PF_Pixel{100, uint8_t(c.expected8), uint8_t(c.expected8), uint8_t(c.expected8)}))
        << "power " << c.power;
    EXPECT_TRUE(Same(out16, PF_Pixel16{100, c.expected16, c.expected16, c.expected16}))
        << "power " << c.power;
  }
}

TEST(MeltPixel, SamplingCodesAreCombinedAndThePixelIsStillBlended) {
  PassFixture<PF_Pixel> f(3, 3);
  f.FillMap(0.5f);
  f.host.pow_result = 0.0;
  f.host.input_code = 1;
  f.host.reveal_code = 2;
  f.host.input_sample = {0, 0, 0, 0};
  f.host.reveal_sample = {200, 200, 200, 200};
  PF_Pixel out{};
  EXPECT_EQ(f.Run(1, 1, &out), 3);
  EXPECT_TRUE(Same(out, PF_Pixel{100, 100, 100, 100}));
}

TEST(MeltPixel, HighQualityRadiiGoIntoTheCallsOwnCopiesOnly) {
  PassFixture<PF_Pixel16> f(6, 6);
  f.FillMap(0.5f);
  f.pass.high_quality = true;
  PF_Pixel16 out{};
  f.Run(2, 3, &out);
  for (const auto* calls : {&f.host.input_calls, &f.host.reveal_calls}) {
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ((*calls)[0].block.x_radius, 32768);
    EXPECT_EQ((*calls)[0].block.y_radius, 32768);
    EXPECT_EQ((*calls)[0].block.area, 65536);
  }
  EXPECT_EQ(f.pass.input_samp.x_radius, 0);
  EXPECT_EQ(f.pass.reveal_samp.area, 0);
}

// A layer too small for the sampling box is sampled as in standard quality, without a box.
TEST(MeltPixel, HighQualityOnANarrowLayerFallsBackToPointSampling) {
  PassFixture<PF_Pixel> f(3, 3);
  f.FillMap(0.5f);
  f.MapAt(0, 1) = 0.0f;
  f.pass.high_quality = true;
  f.pass.displacement = 40.0;  // a box radius far wider than the 2-unit layer
  PF_Pixel out{};
  f.Run(1, 1, &out);
  ASSERT_EQ(f.host.input_calls.size(), 1u);
  ASSERT_EQ(f.host.reveal_calls.size(), 1u);
  EXPECT_EQ(f.host.input_calls[0].block.x_radius, 0);
  EXPECT_EQ(f.host.input_calls[0].block.area, 0);
  EXPECT_GE(f.host.input_calls[0].x, 0);
  EXPECT_LE(f.host.input_calls[0].x, 2 * 65536);
}

TEST(MeltPixel, PixelsOutsideTheMapShowTheInputAsDelivered) {
  PassFixture<PF_Pixel> f(3, 3);
  f.FillMap(0.5f);
  f.pass.map_width = 2;
  f.pass.map_height = 2;
  for (auto [x, y] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{2, 2}}) {
    PF_Pixel out{};
    EXPECT_EQ(f.Run(x, y, &out), PF_Err_NONE);
    EXPECT_TRUE(Same(out, f.InputAt(x, y)));
  }
  EXPECT_EQ(f.host.host_calls(), 0);
}

TEST(MeltGeometry, HighQualityBoxes) {
  struct Case {
    double dx, dy, scale_fixed;
    double rx;
    PF_Fixed x_radius, y_radius, area;
  };
  const Case cases[] = {
      {0, 0, 65536, 0.0, 32768, 32768, 65536},
      {8, -8, 65536, 2.0, 163840, 163840, 1638400},
      {-1, 1, 65536, 0.25, 49152, 49152, 147456},
      {400, 0, 65536, 64.0, 4227072, 32768, 8454144},
      // Radii beyond the 32-bit range saturate, and the area keeps its two lowest bits 0.
      {400, 400, 1e12, 64.0, INT32_MAX, INT32_MAX, 0x7FFFFFFC},
  };
  for (const Case& c : cases) {
    const SamplingBox box = HighQualityBox(c.dx, c.dy, c.scale_fixed, c.scale_fixed);
    EXPECT_EQ(box.rx, c.rx);
    EXPECT_EQ(box.x_radius, c.x_radius) << c.dx;
    EXPECT_EQ(box.y_radius, c.y_radius) << c.dy;
    EXPECT_EQ(box.area, c.area) << c.dx << ", " << c.dy;
  }
}

TEST(MeltGeometry, MirroredTiling) {
  struct Case {
    double displaced, period, radius, max;
    int32_t column;
  };
  const Case cases[] = {
      // Standard quality on a layer 100 units wide.
      {-5, 99, 0, 99, 5},
      {104, 99, 0, 99, 94},
      {200, 99, 0, 99, 2},
      {-100, 99, 0, 99, 98},
      {99, 99, 0, 99, 99},
      // High quality with box radius 2: the whole box stays on the layer.
      {-5, 95, 2, 99, 7},
      {0, 95, 2, 99, 2},
      {50, 95, 2, 99, 52},
      {95, 95, 2, 99, 97},
      {190, 95, 2, 99, 2},
      // No room to fold: the first pixel.
      {3.5, 0, 0, 0, 0},
      {3.5, -0.75, 0, -0.75, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TiledPosition(c.displaced, c.period, c.radius, c.max, 65536.0), c.column * 65536)
        << c.displaced << " over " << c.period;
  }
  // Within the first period the fold takes no division; on either side of its ends, and over
  // periods of every scale, it agrees with the fold by the quotient.
  const auto by_quotient = [](double displaced, double period, double radius, double max) {
    const double quotient = displaced / period;
    int64_t q = TruncToInt32(quotient);
    double r = displaced - static_cast<double>(q) * period;
    if (r < 0.0) {
      r = r + period;
      q = q - 1;
    }
    r = r + radius;
    if ((q & 1) != 0) r = max - r;
    return TruncToInt32(r * 65536.0);
  };
  std::mt19937_64 random(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double period = std::ldexp(1.0 + unit(random), int(random() % 24) - 8);
    const double radius = i % 2 == 0 ? 0.0 : std::floor(unit(random) * 8.0) * 0.25;
    const double max = period + 2.0 * radius;
    const double ends[] = {0.0,
                           -0.0,
                           period,
                           std::nextafter(period, 0.0),
                           std::nextafter(period, 2.0 * period),
                           -std::numeric_limits<double>::denorm_min(),
                           -std::nextafter(period, 0.0),
                           unit(random) * period,
                           (unit(random) * 3.0 - 1.0) * period};
    for (const double displaced : ends) {
      ASSERT_EQ(TiledPosition(displaced, period, radius, max, 65536.0),
                by_quotient(displaced, period, radius, max))
          << displaced << " over " << period;
    }
  }
  // Far outside any layer the position stays defined and on it.
  const PF_Fixed far = TiledPosition(1e300, 0.5, 0.0, 0.5, 65536.0);
  EXPECT_GE(far, 0);
  EXPECT_LE(far, 32768);
}

}  // namespace
}  // namespace lumivane
