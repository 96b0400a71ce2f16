// Gradient shaping, the timing map and easing, on tiny gradients with hand-computed values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "timing_map.h"
#include "transition/easing.h"
#include "transition/shaping.h"

namespace {

using namespace lumivane_tool;
using namespace transition;

LevelImage Levels(int32_t width, int32_t height, std::vector<uint16_t> levels) {
  LevelImage image = LevelImage::Make(width, height);
  image.levels = std::move(levels);
  return image;
}

imaging::RgbaImage Rgb(int bits, const std::vector<std::vector<uint16_t>>& pixels) {
  imaging::RgbaImage image = imaging::RgbaImage::Make(int32_t(pixels.size()), 1, bits);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (size_t c = 0; c < 4; ++c) image.samples[4 * i + c] = pixels[i][c];
  }
  return image;
}

// ---- Shaping ----------------------------------------------------------------------------------

TEST(Shaping, BrightnessIsTheChannelSumOnSixteenBitsRoundedAndIgnoresAlpha) {
  // 8 bits: sum * 65535 / 765 = sum * 257 / 3.
  EXPECT_EQ(BrightnessLevels(Rgb(8, {{255, 255, 255, 0},
                                     {1, 0, 0, 255},   // 85.67 -> 86
                                     {100, 50, 0, 9},  // 150 * 257 / 3 = 12850
                                     {0, 0, 0, 255}}))
                .levels,
            (std::vector<uint16_t>{65535, 86, 12850, 0}));
  // 16 bits: sum / 3.
  EXPECT_EQ(BrightnessLevels(Rgb(16, {{65535, 65535, 65535, 0},
                                      {1, 1, 0, 65535},  // 0.67 -> 1
                                      {1, 0, 0, 65535},  // 0.33 -> 0
                                      {300, 0, 4, 7}}))  // 101.33 -> 101
                .levels,
            (std::vector<uint16_t>{65535, 1, 0, 101}));
}

TEST(Shaping, FitModesLayTheGradientOverTheFrame) {
  const LevelImage square = Levels(2, 2, {0, 20000, 40000, 60000});
  const struct {
    GradientFit fit;
    int32_t width, height;
    std::vector<uint16_t> expected;
  } cases[] = {
      // Each axis scaled on its own: columns interpolated between centres, edges held.
      {GradientFit::kStretch, 4, 2, {0, 5000, 15000, 20000, 40000, 45000, 55000, 60000}},
      // Inside the frame at scale 1, centred; the side margins repeat the edge columns.
      {GradientFit::kFit, 4, 2, {0, 0, 20000, 20000, 40000, 40000, 60000, 60000}},
      // Scaled by 2 to cover the frame, the middle two of four rows kept.
      {GradientFit::kFill, 4, 2, {10000, 15000, 25000, 30000, 30000, 35000, 45000, 50000}},
      // At its own size from the top left corner.
      {GradientFit::kTile, 3, 3, {0, 20000, 0, 40000, 60000, 40000, 0, 20000, 0}},
      // Shrinking averages the area each frame pixel covers.
      {GradientFit::kStretch, 1, 1, {30000}},
      // Scale 1, centred on whole pixels: the overhang of one column is cut on the right.
      {GradientFit::kFill, 1, 2, {0, 40000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(GradientFitName(c.fit)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const LevelImage out = FitToFrame(square, c.width, c.height, c.fit);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.levels, c.expected);
  }
  // A gradient of the frame's size is left alone by every mode.
  for (GradientFit fit :
       {GradientFit::kStretch, GradientFit::kFit, GradientFit::kFill, GradientFit::kTile}) {
    EXPECT_EQ(FitToFrame(square, 2, 2, fit).levels, square.levels);
  }
  // Shrinking by two averages pairs, rounding halves up.
  EXPECT_EQ(FitToFrame(Levels(4, 1, {0, 100, 200, 301}), 2, 1, GradientFit::kStretch).levels,
            (std::vector<uint16_t>{50, 251}));
}

TEST(Shaping, InvertAndLevels) {
  LevelImage inverted = Levels(3, 1, {0, 1, 65535});
  Invert(inverted);
  EXPECT_EQ(inverted.levels, (std::vector<uint16_t>{65535, 65534, 0}));

  // Black 0.2 (level 13107) and white 0.6 (39321): out = 2.5 * (level - 13107), clipped.
  LevelImage ramp = Levels(5, 1, {100, 13107, 13109, 20001, 50000});
  ApplyLevels(ramp, {0.2, 0.6, 1.0});
  EXPECT_EQ(ramp.levels, (std::vector<uint16_t>{0, 0, 5, 17235, 65535}));

  // Gamma 2 raises the ramp to 1/2: 65535 * sqrt(16384 / 65535) = 32767.75.
  LevelImage midtones = Levels(3, 1, {0, 16384, 65535});
  ApplyLevels(midtones, {0.0, 1.0, 2.0});
  EXPECT_EQ(midtones.levels, (std::vector<uint16_t>{0, 32768, 65535}));
}

TEST(Shaping, EqualizeGivesEachLevelTheShareOfThePictureDarkerThanIt) {
  // Level 0 has 2 of 4 pixels: (0 + 2/2) / 4 = 1/4; level 100: (2 + 1/2) / 4; 60000: (3 + 1/2) / 4.
  LevelImage image = Levels(2, 2, {0, 60000, 100, 0});
  Equalize(image);
  EXPECT_EQ(image.levels, (std::vector<uint16_t>{16384, 57343, 40959, 16384}));
  LevelImage flat = Levels(3, 1, {7, 7, 7});
  Equalize(flat);
  EXPECT_EQ(flat.levels, (std::vector<uint16_t>{32768, 32768, 32768}));  // revealed halfway
}

// A gradient whose levels crowd towards white (level = 65535 * k^0.3), every pixel on a level
// of its own: unshaped, most of it is revealed early.
LevelImage CrowdedGradient() {
  LevelImage image = LevelImage::Make(256, 64);
  const double last = double(image.levels.size() - 1);
  for (size_t k = 0; k < image.levels.size(); ++k) {
    image.levels[k] = uint16_t(std::lround(65535.0 * std::pow(double(k) / last, 0.3)));
  }
  return image;
}

TEST(Shaping, EqualizedRevealedAreaStaysWithinOneLevelOfAnEvenWipe) {
  const LevelImage crowded = CrowdedGradient();
  ASSERT_EQ(std::set<uint16_t>(crowded.levels.begin(), crowded.levels.end()).size(),
            crowded.levels.size());
  LevelImage equalized = crowded;
  Equalize(equalized);
  const double pixel = 1.0 / double(crowded.levels.size());
  const struct {
    refhost::Depth depth;
    double one_level;  // one brightness step of what the effect reads
  } cases[] = {{refhost::Depth::k8, 1.0 / 765.0}, {refhost::Depth::k16, 1.0 / 65535.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.depth));
    const RevealCurve before(ComputeTimingMap(ToGradientWorld(crowded, c.depth)));
    const RevealCurve after(ComputeTimingMap(ToGradientWorld(equalized, c.depth)));
    EXPECT_GT(before.LargestDeparture(), 0.2);
    EXPECT_LE(after.LargestDeparture(), c.one_level + pixel);
    EXPECT_NEAR(after.FractionAt(kCompletionFull / 2), 0.5, c.one_level + pixel);
  }
}

TEST(Shaping, GradientWorldsTakeTheNearestSumSpreadOverTheChannels) {
  const LevelImage levels = Levels(5, 1, {65535, 86, 171, 12850, 0});
  const refhost::HostImage eight = ToGradientWorld(levels, refhost::Depth::k8);
  const std::vector<std::vector<int>> expected8 = {
      {255, 255, 255, 255}, {255, 1, 0, 0}, {255, 1, 1, 0}, {255, 50, 50, 50}, {255, 0, 0, 0}};
  for (int32_t x = 0; x < 5; ++x) {
    const PF_Pixel& p = eight.Row8(0)[x];
    EXPECT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}), expected8[size_t(x)]) << x;
  }
  // 16 bits: level * 98304 / 65535; 1 -> 1.50002 -> 2, 32768 -> 49152.75 -> 49153.
  const refhost::HostImage deep =
      ToGradientWorld(Levels(3, 1, {65535, 1, 32768}), refhost::Depth::k16);
  const std::vector<std::vector<int>> expected16 = {
      {32768, 32768, 32768, 32768}, {32768, 1, 1, 0}, {32768, 16385, 16384, 16384}};
  for (int32_t x = 0; x < 3; ++x) {
    const PF_Pixel16& p = deep.Row16(0)[x];
    EXPECT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}), expected16[size_t(x)]) << x;
  }
  // A 16-bit ramp reaches every one of the 766 brightness sums of an 8-bit render.
  LevelImage ramp = LevelImage::Make(65536, 1);
  for (size_t i = 0; i < ramp.levels.size(); ++i) ramp.levels[i] = uint16_t(i);
  const refhost::HostImage world = ToGradientWorld(ramp, refhost::Depth::k8);
  std::set<int> sums;
  for (int32_t x = 0; x < world.width; ++x) {
    const PF_Pixel& p = world.Row8(0)[x];
    sums.insert(p.red + p.green + p.blue);
    ASSERT_LE(std::max({p.red, p.green, p.blue}) - std::min({p.red, p.green, p.blue}), 1);
  }
  EXPECT_EQ(sums.size(), 766u);
}

TEST(Shaping, WholePipelineRunsFitInvertEqualizeLevelsInThatOrder) {
  // Invert before equalize: the white pixel becomes the darkest and the last revealed.
  imaging::RgbaImage picture = Rgb(8, {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}});
  GradientShaping shaping;
  shaping.invert = true;
  shaping.equalize = true;
  shaping.levels = GradientLevels{0.0, 0.5, 1.0};  // after equalize: doubles, clipped at white
  const LevelImage shaped = ShapeGradient(picture, 3, 1, shaping);
  // Equalized: white pixel (1 of 3, darkest) -> 65535 / 6 = 10922.5 -> 10923; the two others
  // (1 + 2/2) / 3 -> 43690; then levels double them: 21846 and full.
  EXPECT_EQ(shaped.levels, (std::vector<uint16_t>{21846, 65535, 65535}));
  EXPECT_FALSE(GradientShaping{}.active());
  EXPECT_TRUE(shaped.width == 3 && shaped.height == 1);
}

TEST(Shaping, ParsesFitNamesAndLevels) {
  EXPECT_EQ(ParseGradientFit("tile"), GradientFit::kTile);
  EXPECT_FALSE(ParseGradientFit("squash"));
  const auto levels = ParseGradientLevels("0.1, 0.9,1.5");
  ASSERT_TRUE(std::holds_alternative<GradientLevels>(levels));
  EXPECT_EQ(std::get<GradientLevels>(levels), (GradientLevels{0.1, 0.9, 1.5}));
  EXPECT_EQ(std::get<GradientLevels>(ParseGradientLevels("0,1")), (GradientLevels{0, 1, 1}));
  for (const char* bad :
       {"0.5", "0.1,0.9,1,2", "a,b", "0.9,0.1", "0,1.5", "-0.1,1", "0,1,0", "0,1,11", "0,,1"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseGradientLevels(bad))) << bad;
  }
}

// ---- Timing map -------------------------------------------------------------------------------

TEST(TimingMap, RevealCompletionIsTheFirstFixedValueWhoseThresholdMeetsTheBrightness) {
  const struct {
    double brightness;
    int32_t completion;
  } cases[] = {
      {765.0, 1},     // full brightness: the first step after 0
      {764.0, 8566},  // 765 - 8566 / 8566 = 764 exactly
      {763.0, 17132},
      {383.0, 382 * 8566},
      {0.0, kCompletionAllRevealed},  // threshold 0
      {Brightness8(1), 764 * 8566},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RevealCompletion(c.brightness), c.completion) << c.brightness;
  }
  // 50 %: a 16-bit sum of 49148 (382.46887) is revealed, 49147 (382.46109) is not.
  EXPECT_LE(RevealCompletion(Brightness16(49148)), 3276800);
  EXPECT_GT(RevealCompletion(Brightness16(49147)), 3276800);
  // Every 16-bit sum: the threshold at the answer meets the brightness, one step before not.
  for (uint32_t sum = 0; sum <= 98304; sum += 7) {
    const double b = Brightness16(sum);
    const int32_t c = RevealCompletion(b);
    ASSERT_LE(765.0 - double(c) / 8566.0, b) << sum;
    if (c > 1) {
      ASSERT_GT(765.0 - double(c - 1) / 8566.0, b) << sum;
    }
  }
}

TEST(TimingMap, MapsCurveAndPictureOfATinyGradient) {
  refhost::HostImage world = refhost::HostImage::Make(4, 1, refhost::Depth::k8);
  const uint8_t sums[4][3] = {{255, 255, 255}, {255, 255, 254}, {128, 127, 127}, {0, 0, 0}};
  for (int32_t x = 0; x < 4; ++x) {
    world.Row8(0)[x] = PF_Pixel{0, sums[x][0], sums[x][1], sums[x][2]};  // alpha plays no part
  }
  const TimingMap map = ComputeTimingMap(world);
  EXPECT_EQ(map.completion, (std::vector<int32_t>{1, 8566, 383 * 8566, kCompletionAllRevealed}));

  const RevealCurve curve(map);
  EXPECT_EQ(curve.FractionAt(0), 0.0);
  EXPECT_EQ(curve.FractionAt(1), 0.25);
  EXPECT_EQ(curve.FractionAt(8565), 0.25);
  EXPECT_EQ(curve.FractionAt(8566), 0.5);
  EXPECT_EQ(curve.FractionAt(kCompletionAllRevealed - 1), 0.75);
  EXPECT_EQ(curve.FractionAt(kCompletionFull), 1.0);
  EXPECT_EQ(curve.CompletionFor(0.5), 8566);
  EXPECT_EQ(curve.CompletionFor(1.0), kCompletionAllRevealed);
  int32_t at = 0;
  // Half revealed at 8566, where an even wipe has revealed 8566 / 6552990.
  EXPECT_DOUBLE_EQ(curve.LargestDeparture(&at), 0.5 - 8566.0 / double(kCompletionAllRevealed));
  EXPECT_EQ(at, 8566);

  const TimingPicture picture = DrawTimingPicture(map);
  EXPECT_EQ(picture.zoom, 64);  // enlarged to 256 pixels
  EXPECT_GE(picture.image.width, 4 * 64);
  for (int32_t x = 0; x < 4; ++x) {
    for (int32_t dy : {0, 63}) {
      const uint16_t* p = picture.image.At(picture.map_x + x * 64 + 63 - dy, picture.map_y + dy);
      const Rgb8 colour = TimingColour(map.At(x, 0));
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                (std::vector<int>{colour.r, colour.g, colour.b, 255}))
          << x;
    }
  }
  EXPECT_EQ(TimingColour(0), (Rgb8{255, 244, 160}));
  EXPECT_EQ(TimingColour(kCompletionFull), (Rgb8{25, 25, 80}));
}

// A map as wide as a frame may be (32768 pixels) is drawn at every second pixel, so that its
// margins and panel still fit in a picture; each shown pixel is one of the map's.
TEST(TimingMap, AMapTooWideForAPictureIsShownShrunk) {
  TimingMap map;
  map.width = 32768;
  map.height = 3;
  map.completion.resize(size_t(map.width) * 3);
  for (size_t i = 0; i < map.completion.size(); ++i) {
    map.completion[i] = int32_t(i % 7) * 100000 + 1;
  }
  const TimingPicture picture = DrawTimingPicture(map);
  EXPECT_EQ(picture.zoom, 1);
  EXPECT_EQ(picture.shrink, 2);
  EXPECT_LE(picture.image.width, imaging::kMaxDimension);
  for (int32_t x : {0, 1, 5000, 16383}) {
    const uint16_t* p = picture.image.At(picture.map_x + x, picture.map_y + 1);
    const Rgb8 colour = TimingColour(map.At(2 * x, 2));  // shown row 1 is the map's row 2
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}),
              (std::vector<int>{colour.r, colour.g, colour.b}))
        << x;
  }
}

TEST(TimingMap, FollowsTheHostsCopiesAtAReducedResolution) {
  refhost::HostImage layer = refhost::HostImage::Make(2, 1, refhost::Depth::k8);
  layer.Row8(0)[0] = PF_Pixel{255, 0, 0, 0};
  layer.Row8(0)[1] = PF_Pixel{255, 200, 200, 200};
  // Stretched onto a 4 x 2 frame: linear between the centres, edges held.
  const refhost::HostImage full = GradientAsTheEffectReadsIt(layer, 4, 2, {1, 1});
  ASSERT_EQ(full.width, 4);
  ASSERT_EQ(full.height, 2);
  EXPECT_EQ(full.Row8(1)[0].red, 0);
  EXPECT_EQ(full.Row8(1)[1].red, 50);
  EXPECT_EQ(full.Row8(1)[2].red, 150);
  EXPECT_EQ(full.Row8(1)[3].red, 200);
  // At half resolution the layer world is 1 x 1 (the average) and the output 2 x 1.
  const refhost::HostImage half = GradientAsTheEffectReadsIt(layer, 4, 2, {1, 2});
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.Row8(0)[0].red, 100);
  EXPECT_EQ(half.Row8(0)[1].red, 100);
}

// ---- Easing -----------------------------------------------------------------------------------

TEST(Easing, CurvesOverFiveFrames) {
  const struct {
    Easing easing;
    std::vector<double> expected;
  } cases[] = {
      {{EasingKind::kLinear, {}}, {0, 0.25, 0.5, 0.75, 1}},
      {{EasingKind::kIn, {}}, {0, 0.015625, 0.125, 0.421875, 1}},
      {{EasingKind::kOut, {}}, {0, 0.578125, 0.875, 0.984375, 1}},
      {{EasingKind::kInOut, {}}, {0, 0.0625, 0.5, 0.9375, 1}},
      {{EasingKind::kHoldStart, 2}, {0, 0, 0, 0.5, 1}},
      {{EasingKind::kHoldEnd, 2}, {0, 0.5, 1, 1, 1}},
      {{EasingKind::kHoldStart, 0}, {0, 0.25, 0.5, 0.75, 1}},
      {{EasingKind::kHoldEnd, {}}, {0, 1.0 / 3.0, 2.0 / 3.0, 1, 1}},  // a quarter of 4 steps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(EasingName(c.easing.kind)));
    for (int64_t n = 1; n <= 5; ++n) {
      EXPECT_EQ(EasedFraction(c.easing, n, 5), c.expected[size_t(n - 1)]) << n;
    }
  }
  // The default hold is a quarter of the steps: 9 frames have 8 steps, 2 of them still.
  const Easing hold_start{EasingKind::kHoldStart, {}};
  EXPECT_EQ(HoldSteps(hold_start, 9), 2);
  EXPECT_EQ(EasedFraction(hold_start, 3, 9), 0.0);
  EXPECT_EQ(EasedFraction(hold_start, 4, 9), 1.0 / 6.0);
  EXPECT_EQ(EasedFraction(hold_start, 1, 1), 0.0);  // one frame: the first value
}

TEST(Easing, ValuesAreExactAtTheEndsAndRoundedBetween) {
  for (EasingKind kind : {EasingKind::kLinear, EasingKind::kIn, EasingKind::kOut,
                          EasingKind::kInOut, EasingKind::kHoldStart, EasingKind::kHoldEnd}) {
    const Easing easing{kind, {}};
    EXPECT_EQ(EasedValue(0, 6553600, 1, 48, easing), 0) << EasingName(kind);
    EXPECT_EQ(EasedValue(0, 6553600, 48, 48, easing), 6553600) << EasingName(kind);
    EXPECT_EQ(EasedValue(6553600, 655360, 48, 48, easing), 655360) << EasingName(kind);
  }
  // Linear is the evenly spaced value, rounded to the nearest fixed-point step.
  EXPECT_EQ(EasedValue(0, 6553600, 2, 4, {}), 2184533);            // 6553600 / 3 = 2184533.33
  EXPECT_EQ(EasedValue(0, 100, 2, 3, {EasingKind::kIn, {}}), 13);  // 100 / 8 = 12.5, half up
}

}  // namespace
