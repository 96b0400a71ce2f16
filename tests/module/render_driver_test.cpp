// The render driver through MainEntry and the fake host: its ways out with their codes and
// releases, the two ends of the transition, the map threshold, both depths, sizes that differ,
// the pass record, and the blur radii and light that follow from the scale and "Softness".
#include "render/render_driver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.h"
#include "params/parameters.h"
#include "render/melt_blur.h"
#include "render/melt_pass.h"
#include "test_global_memory.h"

namespace lumivane::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A code the fake host injects. Seeing it again as the render's result shows that the driver
// passes host codes on unchanged.
constexpr PF_Err kHostCode = 7001;
constexpr PF_Fixed kHalfway = 3276800;       // 50 %
constexpr PF_Fixed kFullway = 6553600;       // 100 %
// The threshold is 765 less completion / 8566, so it reaches 0 at 6552990, which is 610
// fixed-point units short of 100 %. From there on even black is bright enough to be revealed, and
// the reveal layer can be copied whole.
constexpr PF_Fixed kTopThreshold = 6552990;  // 765 x 8566: the threshold is exactly 0

const char* DepthName(bool deep) {
  return deep ? "16-bit" : "8-bit";
}

// Writes the depth's names into an expected call description.
std::string ForDepth(std::string text, bool deep) {
  // Lets one table serve both depths. The placeholders are replaced one after another, and a text
  // without any comes back as it was.
  text = Replaced(text, "{depth}", DepthName(deep));
  text = Replaced(text, "{Iterate}", deep ? "Iterate16" : "Iterate8");
  return Replaced(text, "{iterate suite}", deep ? "PF iterate16 Suite" : "PF Iterate8 Suite");
}

std::vector<std::string> ForDepth(const std::vector<std::string>& texts, bool deep) {
  std::vector<std::string> out;
  for (const std::string& text : texts) out.push_back(ForDepth(text, deep));
  return out;
}

// The calls of a render without those the pixel function makes inside iterate.
std::vector<std::string> RenderCalls(const FakeHost& host) {
  std::vector<std::string> out;
  // A render uses one of the two iterate kinds, and the smaller index is the one that was called.
  const std::size_t iterate =
      std::min(host.IndexOf(CallKind::kIterate8), host.IndexOf(CallKind::kIterate16));
  for (std::size_t i = 0; i < host.calls().size(); ++i) {
    const CallKind kind = host.calls()[i].kind;
    // Square roots are told apart by position: the one before iterate is the light's length and
    // belongs to the driver, those after it come from single pixels. Area samples and powers are
    // left out wherever they stand, since their number depends on the picture.
    const bool per_pixel = kind == CallKind::kAreaSample || kind == CallKind::kAreaSample16 ||
                           kind == CallKind::kPow || (kind == CallKind::kSqrt && i > iterate);
    if (!per_pixel) out.push_back(Describe(host.calls()[i]));
  }
  return out;
}

// What the pass record and the map hold when iterate starts.
struct PassSnapshot {
  // Stays false when the render leaves before iterate, so tests check it before they use the other
  // fields.
  bool taken = false;
  MeltPassRecord record{};
  std::vector<float> map;  // map_width x map_height values, row by row
  // The record's world pointers point into the driver's guards and end with the render.
  const void* reveal_world = nullptr;
  const void* map_world = nullptr;
};

// Installs a hook that receives iterate's refcon, which is the driver's MeltPassRecord. The hook
// holds the snapshot by reference, so the snapshot must outlive the render. Map values are
// appended, so each render needs a fresh snapshot.
void SnapshotAtIterate(FakeHost& host, PassSnapshot& snapshot) {
  host.on_iterate = [&snapshot](void* refcon) {
    snapshot.taken = true;
    // Copies the record but not the worlds it points to. The scratch worlds are disposed of before
    // MainEntry returns, which is why the map's values are read out here and not after the render.
    snapshot.record = *static_cast<const MeltPassRecord*>(refcon);
    const PF_EffectWorld& map = *snapshot.record.map_world;
    // The fake host's host_ref leads back to its own FakeWorld, so a test can later compare it
    // with a named world without touching the ended record.
    snapshot.map_world = map.host_ref;
    snapshot.reveal_world = snapshot.record.reveal_samp.src->host_ref;
    for (int32_t y = 0; y < map.height; ++y) {
      for (int32_t x = 0; x < map.width; ++x) snapshot.map.push_back(FakeHost::MapValue(map, x, y));
    }
  };
}

class DriverTest : public HostTest {
 protected:
  void Scene(int32_t width, int32_t height, bool deep, PF_Fixed completion) {
    host.MakeScene(width, height, deep);
    host.SetSlider(PARAM_COMPLETION, completion);
  }
};

// ---- Ways out ----------------------------------------------------------------------------------

struct WayOut {
  const char* label;
  PF_Fixed completion;
  bool reveal;
  bool gradient;
  CallKind failing_kind;  // the call that fails, or that decides the way out
  // Counts from 0 among the calls of the same kind: the second parameter check-in is 1, however
  // many other calls come before it.
  int failing_nth;
  const char* failing_call;
  PF_Err code;                     // 0: the injected code
  std::vector<std::string> after;  // every call after the failing one
};

// Must stand above the table that uses it: both are built at run time, and within one source file
// that happens in the order of definition.
const std::string kReleaseWorldSuite = "ReleaseSuite PF World Suite 2";

// Follows the render step by step, so the releases in the last column grow with what is held.
// Steps that end in a plain copy have that copy fail, which shows that its code is returned too. A
// check-in that fails is not repeated: in step 9, "CheckinParam 2" does not occur again among the
// calls after it.
const WayOut kWayOuts[] = {
    {"step 3: completion 0 copies the input",
     0,
     true,
     true,
     CallKind::kCopy,
     0,
     "Copy input -> output",
     0,
     {}},
    {"step 4: reveal checkout fails",
     kHalfway,
     true,
     true,
     CallKind::kCheckoutParam,
     0,
     "CheckoutParam 2",
     0,
     {}},
    {"step 5: no reveal layer copies the input",
     kHalfway,
     false,
     true,
     CallKind::kCopy,
     0,
     "Copy input -> output",
     0,
     {"CheckinParam 2"}},
    {"step 6: completion at the top copies the reveal layer",
     kFullway,
     true,
     true,
     CallKind::kCopy,
     0,
     "Copy reveal -> output",
     0,
     {"CheckinParam 2"}},
    {"step 7: reveal copy not made",
     kHalfway,
     true,
     true,
     CallKind::kNewWorld,
     0,
     "NewWorld scratch1 4x3 {depth}",
     0,
     {"CheckinParam 2", kReleaseWorldSuite}},
    {"step 8: copy into the reveal copy fails",
     kHalfway,
     true,
     true,
     CallKind::kCopy,
     0,
     "Copy reveal -> scratch1",
     0,
     {"DisposeWorld scratch1", "CheckinParam 2", kReleaseWorldSuite}},
    {"step 9: reveal check-in fails",
     kHalfway,
     true,
     true,
     CallKind::kCheckinParam,
     0,
     "CheckinParam 2",
     0,
     {"DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 10: gradient checkout fails",
     kHalfway,
     true,
     true,
     CallKind::kCheckoutParam,
     1,
     "CheckoutParam 3",
     0,
     {"DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 11: no gradient layer copies the input",
     kHalfway,
     true,
     false,
     CallKind::kCopy,
     1,
     "Copy input -> output",
     0,
     {"CheckinParam 3", "DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 12: gradient copy fails",
     kHalfway,
     true,
     true,
     CallKind::kCopy,
     1,
     "Copy gradient -> output",
     0,
     {"CheckinParam 3", "DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 13: gradient check-in fails",
     kHalfway,
     true,
     true,
     CallKind::kCheckinParam,
     1,
     "CheckinParam 3",
     0,
     {"DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 14: map world not made",
     kHalfway,
     true,
     true,
     CallKind::kNewWorld,
     1,
     "NewWorld scratch2 4x3 8-bit",
     0,
     {"DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 16: progress asks to stop",
     kHalfway,
     true,
     true,
     CallKind::kProgress,
     0,
     "Progress 8192/65536",
     0,
     {"DisposeWorld scratch2", "DisposeWorld scratch1", kReleaseWorldSuite}},
    // The query's, the context's world suite, then the driver's own cache.
    {"step 20: no iterate suite raises 516",
     kHalfway,
     true,
     true,
     CallKind::kAcquireSuite,
     2,
     "AcquireSuite {iterate suite} 1",
     PF_Err_BAD_CALLBACK_PARAM,
     {"DisposeWorld scratch2", "DisposeWorld scratch1", kReleaseWorldSuite}},
    {"step 21: iterate's code is returned",
     kHalfway,
     true,
     true,
     CallKind::kIterate8,
     0,
     "{Iterate} input -> output",
     0,
     {"ReleaseSuite {iterate suite} 1", "DisposeWorld scratch2", "DisposeWorld scratch1",
      kReleaseWorldSuite}},
};

class WayOutTest : public HostTestWithParam<WayOut> {};

TEST_P(WayOutTest, ReturnsItsCodeAndReleasesInReverseOrder) {
  const WayOut& w = GetParam();
  // Each depth gets its own host, because recorded calls and armed faults stay with a host.
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(DepthName(deep));
    FakeHost fresh;
    fresh.MakeScene(4, 3, deep);
    fresh.SetSlider(PARAM_COMPLETION, w.completion);
    if (!w.reveal) fresh.SetLayer(PARAM_REVEAL_LAYER, nullptr);
    if (!w.gradient) fresh.SetLayer(PARAM_GRADIENT_LAYER, nullptr);
    // The table names the 8-bit iterate; a deep render calls the 16-bit one, so the fault has to
    // be armed on that kind instead.
    const CallKind kind =
        deep && w.failing_kind == CallKind::kIterate8 ? CallKind::kIterate16 : w.failing_kind;
    fresh.FailNth(kind, w.failing_nth, {FaultKind::kErrorCode, kHostCode});

    const PF_Err code = MainEntry(PF_Cmd_RENDER, fresh.in_data(), fresh.out_data(), fresh.params(),
                                  fresh.output(), nullptr);

    EXPECT_EQ(code, w.code == 0 ? kHostCode : w.code);
    // Finds the same call again in the record. If the render never reached it, the assertion stops
    // the test before the index is used.
    const std::size_t failing = fresh.IndexOf(kind, w.failing_nth);
    ASSERT_LT(failing, fresh.calls().size());
    EXPECT_EQ(Describe(fresh.calls()[failing]), ForDepth(w.failing_call, deep));
    // Compares the complete rest of the record, so an extra call fails the test just as a
    // forgotten release or a wrong order does.
    EXPECT_THAT(fresh.DescribedAfter(failing), ElementsAreArray(ForDepth(w.after, deep)));
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, WayOutTest, ::testing::ValuesIn(kWayOuts), LabelName());

// ---- Whole renders -----------------------------------------------------------------------------

TEST_F(DriverTest, FullPathAtEachDepth) {
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(DepthName(deep));
    FakeHost fresh;
    fresh.MakeScene(4, 3, deep);
    fresh.SetSlider(PARAM_COMPLETION, kHalfway);
    EXPECT_EQ(MainEntry(PF_Cmd_RENDER, fresh.in_data(), fresh.out_data(), fresh.params(),
                        fresh.output(), nullptr),
              PF_Err_NONE);
    const std::vector<std::string> expected = {
        "CheckoutParam 2",
        "AcquireSuite PF World Suite 2",  // the output's format, outside the cache
        "GetPixelFormat output",
        "ReleaseSuite PF World Suite 2",
        "AcquireSuite PF World Suite 2",  // the context's cache, for both worlds
        "NewWorld scratch1 4x3 {depth}",
        "Copy reveal -> scratch1",
        "CheckinParam 2",
        "CheckoutParam 3",
        "Copy gradient -> output",
        "CheckinParam 3",
        "NewWorld scratch2 4x3 8-bit",
        "Progress 8192/65536",
        "Sqrt",  // the light's length
        "AcquireSuite {iterate suite} 1",
        "{Iterate} input -> output",
        "ReleaseSuite {iterate suite} 1",
        "DisposeWorld scratch2",
        "DisposeWorld scratch1",
        "ReleaseSuite PF World Suite 2",
    };
    // Compares the filtered list, because the calls made for single pixels vary with the map.
    // Leaving them out keeps the expected list the same for both depths apart from the names.
    EXPECT_THAT(RenderCalls(fresh), ElementsAreArray(ForDepth(expected, deep)));
    const HostCall& iterate = fresh.calls()[std::min(fresh.IndexOf(CallKind::kIterate8),
                                                     fresh.IndexOf(CallKind::kIterate16))];
    EXPECT_EQ(iterate.a, 0);
    EXPECT_EQ(iterate.b, 3) << "progress ends at the output's height";
    // The blurred ramp has partial map values, so the pixel function sampled.
    EXPECT_GT(fresh.CountOf(deep ? CallKind::kAreaSample16 : CallKind::kAreaSample), 0u);
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

struct EndCase {
  const char* label;
  PF_Fixed completion;
  bool reveal;
  bool gradient;
  const char* shows;  // the world the output equals
  std::vector<std::string> calls;
};

// The copy comes before the check-in, since the layer is held until its guard ends. Neither the
// world suite nor the output's format is needed on this way.
const std::vector<std::string> kRevealCheckedOutOnly = {"CheckoutParam 2", "Copy input -> output",
                                                        "CheckinParam 2"};

// Shows which decision wins when several apply. Completion at or below 0 is settled before any
// layer is checked out. A reveal layer that is not set is settled before the top of the range, so
// even 100 % then shows the input.
const EndCase kEnds[] = {
    {"completion 0", 0, true, true, "input", {"Copy input -> output"}},
    {"completion 0 without layers", 0, false, false, "input", {"Copy input -> output"}},
    {"negative completion", -65536, true, true, "input", {"Copy input -> output"}},
    {"100 %",
     kFullway,
     true,
     true,
     "reveal",
     {"CheckoutParam 2", "Copy reveal -> output", "CheckinParam 2"}},
    {"threshold exactly 0",
     kTopThreshold,
     true,
     true,
     "reveal",
     {"CheckoutParam 2", "Copy reveal -> output", "CheckinParam 2"}},
    {"no reveal layer, smallest completion", 1, false, true, "input", kRevealCheckedOutOnly},
    {"no reveal layer, 50 %", kHalfway, false, true, "input", kRevealCheckedOutOnly},
    {"no reveal layer, 100 %", kFullway, false, true, "input", kRevealCheckedOutOnly},
    {"no gradient layer, 50 %",
     kHalfway,
     true,
     false,
     "input",
     {"CheckoutParam 2", "AcquireSuite PF World Suite 2", "GetPixelFormat output",
      "ReleaseSuite PF World Suite 2", "AcquireSuite PF World Suite 2",
      "NewWorld scratch1 4x3 8-bit", "Copy reveal -> scratch1", "CheckinParam 2", "CheckoutParam 3",
      "Copy input -> output", "CheckinParam 3", "DisposeWorld scratch1",
      "ReleaseSuite PF World Suite 2"}},
};

class EndTest : public HostTestWithParam<EndCase> {};

TEST_P(EndTest, IsAPlainCopy) {
  const EndCase& c = GetParam();
  host.MakeScene(4, 3, false);
  host.SetSlider(PARAM_COMPLETION, c.completion);
  if (!c.reveal) host.SetLayer(PARAM_REVEAL_LAYER, nullptr);
  if (!c.gradient) host.SetLayer(PARAM_GRADIENT_LAYER, nullptr);
  EXPECT_EQ(Render(), PF_Err_NONE);
  // The unfiltered list is compared here, so one call to iterate or one needless allocation would
  // fail the case.
  EXPECT_THAT(host.Described(), ElementsAreArray(c.calls));
  EXPECT_TRUE(FakeHost::SamePixels(*host.output(), host.World(c.shows).world));
}

INSTANTIATE_TEST_SUITE_P(Driver, EndTest, ::testing::ValuesIn(kEnds), LabelName());

// ---- The map's threshold -----------------------------------------------------------------------

struct GradientPixel {
  // Sixteen bits hold the channels of both depths; for the 8-bit cases the test narrows them, so
  // those values must not exceed 255.
  uint16_t alpha, red, green, blue;
  float map;  // the expected map value
};

struct ThresholdCase {
  const char* label;
  bool deep;
  PF_Fixed completion;
  std::vector<GradientPixel> pixels;
};

// The map is 1 where the brightness is at least 765 - completion / 8566. At 50 % that is about
// 382.464, so 128 + 128 + 127 = 383 is revealed and 382 is not. Sixteen-bit sums are first
// multiplied by 255 / 32768: 49148 gives about 382.469 and passes, 49147 gives about 382.461 and
// does not.
const ThresholdCase kThresholds[] = {
    {"smallest completion, 8-bit: only full brightness",
     false,
     1,
     {{255, 255, 255, 255, 1.0f}, {255, 255, 255, 254, 0.0f}, {255, 0, 0, 0, 0.0f}}},
    {"smallest completion, 16-bit: only full brightness",
     true,
     1,
     {{32768, 32768, 32768, 32768, 1.0f}, {32768, 32768, 32768, 32767, 0.0f}}},
    {"50 %, 8-bit: 383 and up",
     false,
     kHalfway,
     {{255, 128, 128, 127, 1.0f}, {255, 128, 127, 127, 0.0f}}},
    {"50 %, 16-bit: 49148 and up",
     true,
     kHalfway,
     {{32768, 16383, 16383, 16382, 1.0f}, {32768, 16383, 16382, 16382, 0.0f}}},
    {"brightness equal to the threshold is revealed",
     false,
     8566,
     {{255, 255, 255, 254, 1.0f}, {255, 255, 254, 254, 0.0f}}},
    {"just below the top: only black stays",
     false,
     kTopThreshold - 1,
     {{255, 0, 0, 0, 0.0f}, {255, 1, 0, 0, 1.0f}, {0, 0, 0, 1, 1.0f}}},
    {"16-bit channels above full are brighter still",
     true,
     kTopThreshold - 1,
     {{32768, 65535, 65535, 65535, 1.0f}, {32768, 0, 0, 0, 0.0f}}},
    {"alpha takes no part",
     false,
     kHalfway,
     {{0, 128, 128, 127, 1.0f},
      {255, 128, 128, 127, 1.0f},
      {0, 128, 127, 127, 0.0f},
      {255, 128, 127, 127, 0.0f}}},
};

class ThresholdTest : public HostTestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, MapIsOneWhereTheGradientReachesTheThreshold) {
  const ThresholdCase& c = GetParam();
  // The scene is one row with a column for each listed pixel, so x is also the index into the
  // case.
  const auto width = static_cast<int32_t>(c.pixels.size());
  host.MakeScene(width, 1, c.deep);
  host.SetSlider(PARAM_COMPLETION, c.completion);
  host.SetSlider(PARAM_SOFTNESS, 0);  // no blur: the map reaches iterate as built
  PF_EffectWorld& gradient = host.World("gradient").world;
  for (int32_t x = 0; x < width; ++x) {
    const GradientPixel& p = c.pixels[static_cast<std::size_t>(x)];
    if (c.deep) {
      FakeHost::SetPixel16(gradient, x, 0, {p.alpha, p.red, p.green, p.blue});
    } else {
      const auto b = [](uint16_t v) { return static_cast<uint8_t>(v); };
      FakeHost::SetPixel8(gradient, x, 0, {b(p.alpha), b(p.red), b(p.green), b(p.blue)});
    }
  }
  PassSnapshot snapshot;
  // The hook has to be in place before the render, because the map no longer exists afterwards.
  SnapshotAtIterate(host, snapshot);

  EXPECT_EQ(Render(), PF_Err_NONE);
  ASSERT_TRUE(snapshot.taken);
  // Both vectors are indexed by x below, so a map of another size must end the test here.
  ASSERT_EQ(snapshot.map.size(), c.pixels.size());
  for (int32_t x = 0; x < width; ++x) {
    const float want = c.pixels[static_cast<std::size_t>(x)].map;
    EXPECT_EQ(snapshot.map[static_cast<std::size_t>(x)], want) << "x = " << x;
    // A map of exactly 0 or 1 shows one layer or the other, unchanged.
    const PF_EffectWorld& shown = host.World(want == 1.0f ? "reveal" : "input").world;
    if (c.deep) {
      const PF_Pixel16 got = FakeHost::Pixel16(*host.output(), x, 0);
      const PF_Pixel16 want_pixel = FakeHost::Pixel16(shown, x, 0);
      EXPECT_EQ(0, std::memcmp(&got, &want_pixel, sizeof got)) << "x = " << x;
    } else {
      const PF_Pixel got = FakeHost::Pixel8(*host.output(), x, 0);
      const PF_Pixel want_pixel = FakeHost::Pixel8(shown, x, 0);
      EXPECT_EQ(0, std::memcmp(&got, &want_pixel, sizeof got)) << "x = " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, ThresholdTest, ::testing::ValuesIn(kThresholds), LabelName());

// Every channel sum against the threshold's own comparison, at completions on and between the
// steps of one brightness level.
struct SumSweepCase {
  const char* label;
  bool deep;
  PF_Fixed completion;
};

// Around 8566 the brightness 764 changes sides. At 8565 the threshold is just above 764 and that
// sum stays hidden; at 8566 it is exactly 764 and equality reveals it; at 8567 it is just below.
// 8566 x 383 puts the threshold at exactly 382 in the same way.
const SumSweepCase kSumSweeps[] = {
    {"8_bit_smallest", false, 1},
    {"8_bit_below_a_step", false, 8565},
    {"8_bit_on_a_step", false, 8566},
    {"8_bit_above_a_step", false, 8567},
    {"8_bit_halfway_step", false, 8566 * 383},
    {"8_bit_top", false, kTopThreshold - 1},
    {"16_bit_smallest", true, 1},
    {"16_bit_on_a_step", true, 8566},
    {"16_bit_halfway", true, kHalfway},
    {"16_bit_above_a_step", true, 8566 * 383 + 1},
    {"16_bit_top", true, kTopThreshold - 1},
};

class SumSweepTest : public HostTestWithParam<SumSweepCase> {};

TEST_P(SumSweepTest, MapAgreesWithTheThresholdForEverySum) {
  const SumSweepCase& c = GetParam();
  const int32_t largest_sum = c.deep ? 3 * 65535 : 3 * 255;
  const int32_t stride = c.deep ? 97 : 1;  // every sum at 8 bits, a sample of them at 16
  // The two extra columns make sure that the largest sum is reached. At 16 bits 196605 / 97 is
  // 2026, so the width is 2028, and the last column's 2027 x 97 = 196619 is cut to 196605 by the
  // minimum below.
  const int32_t width = largest_sum / stride + 2;
  host.MakeScene(width, 1, c.deep);
  host.SetSlider(PARAM_COMPLETION, c.completion);
  host.SetSlider(PARAM_SOFTNESS, 0);  // no blur: the map reaches iterate as built
  PF_EffectWorld& gradient = host.World("gradient").world;
  std::vector<int32_t> sums;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t sum = std::min(largest_sum, x * stride + (c.deep ? x % 3 : 0));
    sums.push_back(sum);
    // Spreads the sum over three channels that differ by at most 1: 764 is 3 x 254 with 2 left
    // over, which gives 255, 255, 254. No part exceeds the depth's largest value, because the sum
    // is at most three times that value.
    const auto part = [sum](int32_t i) { return static_cast<uint16_t>(sum / 3 + (i < sum % 3)); };
    if (c.deep) {
      FakeHost::SetPixel16(gradient, x, 0, {32768, part(0), part(1), part(2)});
    } else {
      const auto byte = [&part](int32_t i) { return static_cast<uint8_t>(part(i)); };
      FakeHost::SetPixel8(gradient, x, 0, {255, byte(0), byte(1), byte(2)});
    }
  }
  PassSnapshot snapshot;
  SnapshotAtIterate(host, snapshot);
  ASSERT_EQ(Render(), PF_Err_NONE);
  ASSERT_TRUE(snapshot.taken);
  const double threshold = 765.0 - static_cast<double>(c.completion) / 8566.0;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t sum = sums[static_cast<std::size_t>(x)];
    // The 16-bit product is rounded to float before it is widened for the comparison. A large sum
    // times 255 needs more bits than a float holds, so a product taken in double could fall on the
    // other side of the threshold.
    const double brightness =
        c.deep ? static_cast<double>(static_cast<float>(sum) * 0.007781982421875f)
               : static_cast<double>(static_cast<float>(sum));
    // Only a threshold strictly above the brightness gives 0, so an equal brightness is revealed.
    ASSERT_EQ(snapshot.map[static_cast<std::size_t>(x)], threshold > brightness ? 0.0f : 1.0f)
        << "sum " << sum;
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, SumSweepTest, ::testing::ValuesIn(kSumSweeps), LabelName());

// ---- Output and input of different sizes -------------------------------------------------------

struct SizeCase {
  const char* label;
  int32_t input_width, input_height, output_width, output_height;
};

class SizeTest : public HostTestWithParam<SizeCase> {};

TEST_P(SizeTest, MapHasTheInputsSizeAndIsDefinedEverywhere) {
  const SizeCase& c = GetParam();
  host.MakeScene(c.input_width, c.input_height, false);
  FakeWorld& output = host.MakeWorld("larger_or_smaller", c.output_width, c.output_height, false);
  // Replaces only the output. The input, the reveal layer and the gradient keep the input's size,
  // so the driver has to handle two sizes at once.
  host.SetOutput(&output);
  // White has brightness 765, which passes the 50 % threshold wherever the gradient arrives. A 0
  // in the map therefore marks a place that no gradient pixel reached.
  FakeWorld& white = host.MakeWorld("white", c.input_width, c.input_height, false);
  for (int32_t y = 0; y < c.input_height; ++y) {
    for (int32_t x = 0; x < c.input_width; ++x) {
      FakeHost::SetPixel8(white.world, x, y, {255, 255, 255, 255});
    }
  }
  host.SetLayer(PARAM_GRADIENT_LAYER, &white);
  host.SetSlider(PARAM_COMPLETION, kHalfway);
  host.SetSlider(PARAM_SOFTNESS, 0);
  PassSnapshot snapshot;
  SnapshotAtIterate(host, snapshot);

  EXPECT_EQ(Render(), PF_Err_NONE);
  ASSERT_TRUE(snapshot.taken);
  EXPECT_EQ(snapshot.record.map_width, c.input_width);
  EXPECT_EQ(snapshot.record.map_height, c.input_height);
  EXPECT_EQ(snapshot.record.max_x, c.input_width - 1.0);
  // The gradient travels through the output world on its way to the map, so only the area that
  // both sizes share can carry it. With a 5x4 input and a 3x2 output, columns 3 and 4 and rows 2
  // and 3 of the map must be 0 and not leftover memory.
  const int32_t shared_width = std::min(c.input_width, c.output_width);
  const int32_t shared_height = std::min(c.input_height, c.output_height);
  for (int32_t y = 0; y < c.input_height; ++y) {
    for (int32_t x = 0; x < c.input_width; ++x) {
      const bool inside = x < shared_width && y < shared_height;
      EXPECT_EQ(snapshot.map[static_cast<std::size_t>(y * c.input_width + x)], inside ? 1.0f : 0.0f)
          << x << ", " << y;
    }
  }
  // Inside the map the reveal layer shows; beyond it the zero pixel iterate passes as input.
  const PF_EffectWorld& reveal = host.World("reveal").world;
  for (int32_t y = 0; y < c.output_height; ++y) {
    for (int32_t x = 0; x < c.output_width; ++x) {
      // Measured against the input's size, not the shared one: output pixels to the right of the
      // map or below it have no map value to use.
      const bool inside = x < c.input_width && y < c.input_height;
      const PF_Pixel want = inside ? FakeHost::Pixel8(reveal, x, y) : PF_Pixel{0, 0, 0, 0};
      const PF_Pixel got = FakeHost::Pixel8(output.world, x, y);
      EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, SizeTest,
                         ::testing::Values(SizeCase{"larger output", 3, 2, 5, 4},
                                           SizeCase{"smaller output", 5, 4, 3, 2},
                                           SizeCase{"wider, lower output", 3, 4, 5, 2}),
                         LabelName());

// ---- The pass record ---------------------------------------------------------------------------

TEST_F(DriverTest, PassRecordAtHalfResolution) {
  Scene(6, 4, false, kHalfway);
  host.in_data()->downsample_x = {1, 2};
  host.in_data()->downsample_y = {1, 2};
  host.in_data()->quality = PF_Quality_HI;
  // 0x00198000 is 25 x 65536 + 32768, so the half shows that the fraction survives the conversion
  // to double.
  host.SetSlider(PARAM_DISPLACEMENT, 0x00198000);  // 25.5
  PassSnapshot snapshot;
  SnapshotAtIterate(host, snapshot);

  EXPECT_EQ(Render(), PF_Err_NONE);
  ASSERT_TRUE(snapshot.taken);
  const MeltPassRecord& r = snapshot.record;
  EXPECT_EQ(r.displacement, 25.5);
  EXPECT_TRUE(r.high_quality);
  EXPECT_EQ(r.max_x, 11.0) << "6 pixels of 2 full-resolution units, less 1";
  EXPECT_EQ(r.max_y, 7.0);
  EXPECT_EQ(r.inv_scale_x, 2.0);
  EXPECT_EQ(r.inv_scale_y, 2.0);
  EXPECT_EQ(r.scale_x, 0.5);
  EXPECT_EQ(r.scale_y, 0.5);
  // The scale of 0.5 again, as 16.16 fixed point held in a double: 0.5 x 65536 = 32768.
  EXPECT_EQ(r.scale_x_fixed, 32768.0);
  EXPECT_EQ(r.scale_y_fixed, 32768.0);
  // The fake host's rows are two pixels longer than the picture, so a row is (6 + 2) x 4 = 32
  // bytes or 8 floats. The stride must differ from the width of 6, or code that confuses the two
  // would go unnoticed.
  EXPECT_EQ(r.map_stride, (6 + 2) * 4 / 4) << "the map world's rowbytes in floats";
  EXPECT_EQ(r.map_width, 6);
  EXPECT_EQ(r.map_height, 4);
  EXPECT_EQ(r.effect_ref, host.in_data()->effect_ref);
  EXPECT_EQ(r.in_data, host.in_data());
  // The input stays valid for the whole render, so its sampler points straight at the host's
  // world.
  EXPECT_EQ(r.input_samp.src, &host.params()[PARAM_INPUT]->u.ld.world);
  // The reveal layer is checked in again before iterate runs, so its sampler must read the scratch
  // copy and not the layer's own world.
  EXPECT_EQ(snapshot.reveal_world, &host.World("scratch1"));
  EXPECT_EQ(snapshot.map_world, &host.World("scratch2"));
  // Softness 10: the light is about (-0.3482, -0.3482, 0.8704).
  EXPECT_NEAR(r.light[0], -0.3482, 5e-5);
  // Before normalisation the light is (-0.5, -0.5, 1.25) with length sqrt(2.0625), about 1.4361.
  // That gives -0.5 / 1.4361 = -0.3482 for x and y, and 0.8704 for z.
  EXPECT_NEAR(r.light[1], -0.3482, 5e-5);
  EXPECT_NEAR(r.light[2], 0.8704, 5e-5);
}

// ---- Softness: blur radii and light ------------------------------------------------------------

struct SoftnessCase {
  const char* label;
  PF_RationalScale down_x, down_y, aspect;
  PF_Fixed softness;
  double radius_x, radius_y;  // in world pixels; 0: no blur
  double light_z;             // before normalisation
};

// The radius is twice the softness times the downsample factor, and across it is also divided by
// the pixel aspect: softness 10 at aspect 2/1 gives 20 / 2 = 10 across and 20 down. Radii stop at
// 498, so softness 300 does not give 600. The light's z is 0.25 + softness / 10 and stops at 3, so
// softness 5 gives 0.75.
const SoftnessCase kSoftness[] = {
    {"full resolution", {1, 1}, {1, 1}, {1, 1}, 10 << 16, 20.0, 20.0, 1.25},
    {"half resolution", {1, 2}, {1, 2}, {1, 1}, 10 << 16, 10.0, 10.0, 1.25},
    {"pixel aspect 2/1", {1, 1}, {1, 1}, {2, 1}, 10 << 16, 10.0, 20.0, 1.25},
    {"lowest valid softness", {1, 1}, {1, 1}, {1, 1}, 5 << 16, 10.0, 10.0, 0.75},
    {"softness 100: light limited", {1, 1}, {1, 1}, {1, 1}, 100 << 16, 200.0, 200.0, 3.0},
    {"softness 300: radius limited", {1, 1}, {1, 1}, {1, 1}, 300 << 16, 498.0, 498.0, 3.0},
    {"softness 0: no blur", {1, 1}, {1, 1}, {1, 1}, 0, 0.0, 0.0, 0.25},
};

class SoftnessTest : public HostTestWithParam<SoftnessCase> {};

TEST_P(SoftnessTest, BlursWithTwiceTheSoftnessInWorldPixelsAndLiftsTheLight) {
  const SoftnessCase& c = GetParam();
  constexpr int32_t kWidth = 8;
  constexpr int32_t kHeight = 5;
  host.MakeScene(kWidth, kHeight, false);
  // Black on the left, white from column 3 on, white in the bottom row: edges both ways.
  PF_EffectWorld& gradient = host.World("gradient").world;
  // This map is built and blurred outside the driver, so the comparison tests the radii that the
  // driver passes on, not the blur's own arithmetic.
  FakeWorld& expected = host.MakeWorld("expected map", kWidth, kHeight, false);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool white = x >= 3 || y == kHeight - 1;
      const uint8_t v = white ? 255 : 0;
      FakeHost::SetPixel8(gradient, x, y, {255, v, v, v});
      const float map = white ? 1.0f : 0.0f;
      // A map pixel is one float stored in the four bytes of an 8-bit world's pixel. The row
      // offset uses rowbytes because the rows may be longer than the picture.
      std::memcpy(static_cast<char*>(expected.world.data) + y * expected.world.rowbytes + 4 * x,
                  &map, sizeof map);
    }
  }
  // At softness 0 no blur is run at all, and the expected map keeps its exact zeros and ones.
  if (c.radius_x > 0.0) BlurMeltMap(c.radius_x, c.radius_y, &expected.world);
  host.SetSlider(PARAM_COMPLETION, kHalfway);
  host.SetSlider(PARAM_SOFTNESS, c.softness);
  host.in_data()->downsample_x = c.down_x;
  host.in_data()->downsample_y = c.down_y;
  host.in_data()->pixel_aspect_ratio = c.aspect;
  PassSnapshot snapshot;
  SnapshotAtIterate(host, snapshot);

  EXPECT_EQ(Render(), PF_Err_NONE);
  ASSERT_TRUE(snapshot.taken);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const float want = FakeHost::MapValue(expected.world, x, y);
      const float got = snapshot.map[static_cast<std::size_t>(y * kWidth + x)];
      // Compares the bits and not the values within a tolerance, so a radius that is only slightly
      // off is noticed once it changes a single float.
      EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got))
          << x << ", " << y << ": " << got << " != " << want;
    }
  }
  const double* light = snapshot.record.light;
  EXPECT_NEAR(light[0] * light[0] + light[1] * light[1] + light[2] * light[2], 1.0, 1e-15);
  EXPECT_EQ(light[0], light[1]);
  // x was -0.5 before the light was scaled to length 1, and scaling keeps the ratio of z to x. So
  // -0.5 x z / x gives back the earlier z, for example -0.5 x (1.25 / -0.5) = 1.25.
  EXPECT_NEAR(-0.5 * light[2] / light[0], c.light_z, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Driver, SoftnessTest, ::testing::ValuesIn(kSoftness), LabelName());

// A vector without a usable length is left as it was, and the host's square root is not called for
// it. That covers the zero vector and one with a NaN. Otherwise there is one call: (0, 3, 4) has
// length 5 and becomes (0, 0.6, 0.8).
TEST(NormalizeVector3Test, ScalesByTheHostsSquareRootUnlessTheLengthIsZero) {
  struct Case {
    double in[3];
    bool scaled;
    double out[3];
    std::size_t sqrt_calls;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{-0.5, -0.5, 1.25}, true, {-0.3481553119113957, -0.3481553119113957, 0.8703882797784892}, 1},
      {{0.0, 3.0, 4.0}, true, {0.0, 0.6, 0.8}, 1},
      {{0.0, 0.0, 0.0}, false, {0.0, 0.0, 0.0}, 0},
      {{nan, 0.0, 0.0}, false, {nan, 0.0, 0.0}, 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // The function writes its result over its argument, so it works on a copy while the table
    // stays constant.
    double v[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(NormalizeVector3(host.in_data(), v), c.scaled);
    for (int i = 0; i < 3; ++i) {
      // NaN equals nothing, not even itself, so a comparison by distance would fail where the
      // result is right.
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(v[i]));
      } else {
        EXPECT_NEAR(v[i], c.out[i], 1e-15);
      }
    }
    EXPECT_EQ(host.CountOf(CallKind::kSqrt), c.sqrt_calls);
  }
}

// ---- Missing suites and single host failures ---------------------------------------------------

TEST_F(DriverTest, MissingSuitesGive516WithEverythingGivenBack) {
  struct Case {
    const char* label;
    const char* suite;
    int32_t version;
  };
  for (const bool deep : {false, true}) {
    // The second entry depends on the depth, because each depth asks for its own iterate suite;
    // removing the other one would change nothing. Without the world suite the format query falls
    // back to the output's depth, and the render stops when the first scratch world needs the
    // suite.
    for (const Case& c :
         {Case{"world suite", PF_WORLD_SUITE_NAME, 2},
          Case{"iterate suite", deep ? PF_ITERATE16_SUITE_NAME : PF_ITERATE8_SUITE_NAME, 1}}) {
      SCOPED_TRACE(std::string(c.label) + ", " + DepthName(deep));
      FakeHost fresh;
      fresh.MakeScene(4, 3, deep);
      fresh.SetSlider(PARAM_COMPLETION, kHalfway);
      fresh.RemoveSuite(c.suite, c.version);
      EXPECT_EQ(MainEntry(PF_Cmd_RENDER, fresh.in_data(), fresh.out_data(), fresh.params(),
                          fresh.output(), nullptr),
                PF_Err_BAD_CALLBACK_PARAM);
      // Neither depth's iterate may have run, and since both counts are unsigned a sum of 0 means
      // that each is 0.
      EXPECT_EQ(fresh.CountOf(CallKind::kIterate8) + fresh.CountOf(CallKind::kIterate16), 0u);
      EXPECT_THAT(fresh.Problems(), IsEmpty());
    }
  }
}

// A host that makes a scratch world without pixels has not given the memory asked for; reading or
// writing that world would go through a null pointer.
TEST_F(DriverTest, ScratchWorldWithoutPixelsIsOutOfMemory) {
  struct Case {
    int new_world;
    std::vector<std::string> after;
  };
  // The world is disposed of even though it has no pixels, because the host did make it. In the
  // first case the reveal layer is still checked out and must be given back; by the time the map
  // is made, both layers have already been checked in.
  const Case cases[] = {
      {0, {"DisposeWorld scratch1", "CheckinParam 2", kReleaseWorldSuite}},
      {1, {"DisposeWorld scratch2", "DisposeWorld scratch1", kReleaseWorldSuite}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_world);
    FakeHost fresh;
    fresh.MakeScene(4, 3, false);
    fresh.SetSlider(PARAM_COMPLETION, kHalfway);
    // The call itself reports success here and only the pixel pointer is null, so the driver has
    // to look at the pointer as well as the code.
    fresh.FailNth(CallKind::kNewWorld, c.new_world, {FaultKind::kNullResult});
    EXPECT_EQ(MainEntry(PF_Cmd_RENDER, fresh.in_data(), fresh.out_data(), fresh.params(),
                        fresh.output(), nullptr),
              PF_Err_OUT_OF_MEMORY);
    EXPECT_THAT(fresh.DescribedAfter(fresh.IndexOf(CallKind::kNewWorld, c.new_world)),
                ElementsAreArray(c.after));
    EXPECT_THAT(fresh.Problems(), IsEmpty());
  }
}

// ---- The fault sweep ---------------------------------------------------------------------------
//
// Each render below, the full path and every early way out, is recorded once. Then, on a fresh
// host, each recorded call k is made to fail in every way it can, and each blur allocation is
// refused in turn. What each failure must give follows from the recorded calls alone, so the
// sweep keeps covering the render as the driver changes.

struct SweepScene {
  const char* label;
  PF_Fixed completion;
  bool reveal;
  bool gradient;
  bool high_quality;
};

// Holds the full path at both qualities and the four ways out that need no failure. Both qualities
// are there because the recorded calls, and so the faults that can be injected, come from the
// scene itself.
const SweepScene kSweepScenes[] = {
    {"full path, high quality", kHalfway, true, true, true},
    {"full path, standard quality", kHalfway, true, true, false},
    {"completion 0", 0, true, true, false},
    {"no reveal layer", kHalfway, false, true, false},
    {"completion at the top", kFullway, true, true, false},
    {"no gradient layer", kHalfway, true, false, false},
};

// The recording and all later runs must go through this same setup. Call k of one run is only the
// same call in another run when everything before it is the same.
void SetUpSweepScene(FakeHost& host, const SweepScene& scene, bool deep) {
  host.MakeScene(4, 3, deep);
  host.SetSlider(PARAM_COMPLETION, scene.completion);
  if (!scene.reveal) host.SetLayer(PARAM_REVEAL_LAYER, nullptr);
  if (!scene.gradient) host.SetLayer(PARAM_GRADIENT_LAYER, nullptr);
  host.in_data()->quality = scene.high_quality ? PF_Quality_HI : PF_Quality_STANDARD;
}

// The host is sealed after the scene has been set up and directly before the render, so that
// writing the scene's own pixels does not count among the trespasses read afterwards.
PF_Err SealedRender(FakeHost& host) {
  host.Seal();
  return MainEntry(PF_Cmd_RENDER, host.in_data(), host.out_data(), host.params(), host.output(),
                   nullptr);
}

// A release gives back a suite or a world, or is the check-in a guard makes at its end (those
// follow the render's last decision, among releases only). Its code is discarded and what it
// throws is swallowed.
bool IsRelease(const std::vector<HostCall>& calls, std::size_t k) {
  const auto gives_back = [](CallKind kind) {
    return kind == CallKind::kReleaseSuite || kind == CallKind::kDisposeWorld ||
           kind == CallKind::kCheckinParam;
  };
  // Suite releases and world disposals can be told by their kind alone; only check-ins need the
  // look ahead below.
  if (calls[k].kind != CallKind::kCheckinParam) return gives_back(calls[k].kind);
  // In the full path "CheckinParam 2" is followed by "CheckoutParam 3", so the render still
  // decides on its code and it is no release. Without a gradient layer, "CheckinParam 3" is
  // followed only by a disposal and a suite release, so its code is dropped.
  for (std::size_t i = k + 1; i < calls.size(); ++i) {
    if (!gives_back(calls[i].kind)) return false;
  }
  return true;
}

// The output format's query takes the world suite on its own; without it, it falls back to the
// output's depth, which is the format this host reports anyway.
bool IsFormatQuery(const std::vector<HostCall>& calls, std::size_t k) {
  // The world suite is acquired twice under the same name. The query's turn is the one directly
  // followed by the format call; the other is followed by the making of a world. The bound on k +
  // 1 covers a record that ends with an acquisition.
  return calls[k].kind == CallKind::kAcquireSuite && k + 1 < calls.size() &&
         calls[k + 1].kind == CallKind::kGetPixelFormat;
}

// kAny leaves the output unchecked, as a failed render may have written part of it or none.
// kAsRecorded wants the picture of the undisturbed run, and kInput wants the plain input.
enum class Picture { kAny, kAsRecorded, kInput };

struct Outcome {
  PF_Err code;
  Picture picture;
};

// What the effect's rules make of recorded call k failing in this way.
Outcome ExpectedOutcome(const std::vector<HostCall>& calls, std::size_t k, FaultKind fault) {
  const Outcome as_recorded{PF_Err_NONE, Picture::kAsRecorded};
  // Must come before the checks for thrown faults, because what a release throws is swallowed as
  // well and the render still succeeds.
  if (IsRelease(calls, k)) return as_recorded;
  // MainEntry's one handler.
  if (fault == FaultKind::kThrowBadAlloc) return {PF_Err_OUT_OF_MEMORY, Picture::kAny};
  if (fault == FaultKind::kThrowCode) return {kHostCode, Picture::kAny};
  if (fault == FaultKind::kThrowOther) return {PF_Err_BAD_CALLBACK_PARAM, Picture::kAny};
  const CallKind kind = calls[k].kind;
  // A suite that is not obtained gives this one code whether the host returned an error or a null
  // suite, so the host's own code does not show through here.
  if (kind == CallKind::kAcquireSuite) {
    return IsFormatQuery(calls, k) ? as_recorded
                                   : Outcome{PF_Err_BAD_CALLBACK_PARAM, Picture::kAny};
  }
  if (fault == FaultKind::kNullResult) {
    // A world without pixels is memory not had; a layer without pixels is no layer.
    if (kind == CallKind::kNewWorld) return {PF_Err_OUT_OF_MEMORY, Picture::kAny};
    // Either layer ends this way: without pixels it counts as not set, and the render succeeds
    // with a copy of the input.
    if (kind == CallKind::kCheckoutParam) return {PF_Err_NONE, Picture::kInput};
  }
  // A failed query leaves the format unset; the world suite is handed that code unchanged, and
  // this host refuses it.
  if (kind == CallKind::kGetPixelFormat) return {PF_Err_BAD_WORLD, Picture::kAny};
  return {kHostCode, Picture::kAny};  // the first non-zero code ends the render, unchanged
}

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kErrorCode:
      return "error code";
    case FaultKind::kNullResult:
      return "null result";
    case FaultKind::kThrowBadAlloc:
      return "throws bad_alloc";
    case FaultKind::kThrowCode:
      return "throws a code";
    case FaultKind::kThrowOther:
      return "throws something else";
    case FaultKind::kNone:
      break;
  }
  return "none";
}

// After any render of the sweep: everything given back once, no write outside the output.
void ExpectNothingLeftOrTouched(const FakeHost& host) {
  // These checks hold after failures as well as after successes, since a guard has to give back
  // what it holds on both ways.
  EXPECT_THAT(host.Problems(), IsEmpty());
  EXPECT_THAT(host.Trespasses(), IsEmpty());
  EXPECT_EQ(testmem::LiveAllocations(), 0) << "blur memory not freed";
}

// Refuses each blur allocation of the scene in turn: the render still succeeds, with the map
// unsoftened when a buffer of the rows pass was refused and softened along rows only when one of
// the columns pass was. Returns the number of refusals.
int SweepBlurAllocations(const SweepScene& scene, bool deep, std::size_t allocations) {
  PassSnapshot unsoftened;
  {
    FakeHost plain;
    SetUpSweepScene(plain, scene, deep);
    // Overrides the softness that the scene starts with, so the map captured here is the one a
    // refused first buffer must leave behind.
    plain.SetSlider(PARAM_SOFTNESS, 0);
    SnapshotAtIterate(plain, unsoftened);
    EXPECT_EQ(SealedRender(plain), PF_Err_NONE);
  }
  // The scene did use blur memory, so it must reach iterate. Without a snapshot there are no sizes
  // or values to compare with, and the function leaves before it uses them.
  if (!unsoftened.taken) {
    ADD_FAILURE() << "blur memory taken but iterate never reached";
    return 0;
  }
  // The rows pass alone, at twice the default softness of 10 at full resolution.
  FakeHost scratch;
  const int32_t width = unsoftened.record.map_width;
  const int32_t height = unsoftened.record.map_height;
  FakeWorld& rows_only = scratch.MakeWorld("rows only", width, height, false);
  for (int32_t y = 0; y < height; ++y) {
    // Copies row by row because the snapshot's rows lie directly behind each other while the
    // world's rows may have padding. The 8-bit world has room for one float in each pixel.
    std::memcpy(static_cast<char*>(rows_only.world.data) + y * rows_only.world.rowbytes,
                unsoftened.map.data() + y * width, std::size_t(width) * sizeof(float));
  }
  // Starts the count afresh, so that the sizes read after the next call belong to the rows pass
  // alone.
  testmem::Reset();
  BlurMapRows(20.0, &rows_only.world);
  // Divides the refusals: a number below this one hits the rows pass, and the others hit the
  // columns pass that runs after it. A refused rows buffer also keeps the columns pass from
  // running, as the map must then equal the unsoftened one.
  const std::size_t rows_allocations = testmem::RequestedSizes().size();
  std::vector<float> rows_map;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      rows_map.push_back(FakeHost::MapValue(rows_only.world, x, y));
  }
  // If both maps were equal, the loop below could not tell a refusal in one pass from a refusal in
  // the other.
  EXPECT_NE(rows_map, unsoftened.map) << "the scene's map has no edge to soften";

  for (std::size_t j = 0; j < allocations; ++j) {
    SCOPED_TRACE("blur allocation " + std::to_string(j) + " refused");
    FakeHost fresh;
    SetUpSweepScene(fresh, scene, deep);
    PassSnapshot snapshot;
    SnapshotAtIterate(fresh, snapshot);
    // The allocation count starts again for each render, so j means the same buffer here as in the
    // recorded run.
    testmem::Reset();
    testmem::FailAllocation(static_cast<int>(j));
    EXPECT_EQ(SealedRender(fresh), PF_Err_NONE);
    ExpectNothingLeftOrTouched(fresh);
    EXPECT_TRUE(snapshot.taken);
    // Compares floats exactly: a pass that stopped halfway and left some rows softened would not
    // match either map.
    EXPECT_EQ(snapshot.map, j < rows_allocations ? unsoftened.map : rows_map);
  }
  // The allocation counters are shared by all tests in the program, so they are cleared before the
  // next one looks at them.
  testmem::Reset();
  return static_cast<int>(allocations);
}

TEST_F(DriverTest, EverySingleHostFailureGivesItsCodeAndLeavesNothingBehind) {
  const FaultKind kinds[] = {FaultKind::kErrorCode, FaultKind::kNullResult,
                             FaultKind::kThrowBadAlloc, FaultKind::kThrowCode,
                             FaultKind::kThrowOther};
  int injected = 0;
  for (const SweepScene& scene : kSweepScenes) {
    for (const bool deep : {false, true}) {
      SCOPED_TRACE(std::string(scene.label) + ", " + DepthName(deep));
      FakeHost recorded;
      SetUpSweepScene(recorded, scene, deep);
      // Reset before the recorded render, because the number of requested sizes read below sets
      // how many refusals are tried later.
      testmem::Reset();
      // Everything after this is judged by the recorded run, so a scene that fails without a fault
      // has to stop the test.
      ASSERT_EQ(SealedRender(recorded), PF_Err_NONE);
      ExpectNothingLeftOrTouched(recorded);
      // The list grows while scenes are recorded, so it covers a call added to the driver without
      // a change to this test. Call k is judged from this copy and not from the disturbed run,
      // whose record may end early.
      const std::vector<HostCall> calls = recorded.calls();
      const std::size_t allocations = testmem::RequestedSizes().size();

      for (std::size_t k = 0; k < calls.size(); ++k) {
        for (const FaultKind kind : kinds) {
          // Skips combinations that make no sense for a call, such as a null result from a call
          // that hands out nothing, so they do not enter the count.
          if (!CanFail(calls[k].kind, kind)) continue;
          SCOPED_TRACE("call " + std::to_string(k) + " " + Describe(calls[k]) + ": " +
                       FaultName(kind));
          FakeHost fresh;
          SetUpSweepScene(fresh, scene, deep);
          // k counts through all calls of whatever kind, unlike FailNth. Up to that call the fresh
          // host sees the same sequence as the recording.
          fresh.FailCall(k, {kind, kHostCode});
          testmem::Reset();
          const PF_Err code = SealedRender(fresh);
          ++injected;
          const Outcome want = ExpectedOutcome(calls, k, kind);
          EXPECT_EQ(code, want.code);
          ExpectNothingLeftOrTouched(fresh);
          // A discarded failure must leave no trace in the picture, so the output is compared with
          // that of the undisturbed run. For kAny neither branch applies, and only the code and
          // the releases are checked.
          if (want.picture == Picture::kAsRecorded) {
            EXPECT_TRUE(FakeHost::SamePixels(*fresh.output(), *recorded.output()));
          } else if (want.picture == Picture::kInput) {
            EXPECT_TRUE(FakeHost::SamePixels(*fresh.output(), fresh.World("input").world));
          }
        }
      }
      // Scenes that leave before the blur take no such memory. They are skipped, because the sweep
      // would otherwise report that iterate was never reached.
      if (allocations > 0) injected += SweepBlurAllocations(scene, deep, allocations);
    }
  }
  ::testing::Test::RecordProperty("faults_injected", injected);
  // Prints how many faults were tried, so a sweep that has shrunk can be noticed even though every
  // check in it passes.
  std::printf("injected %d single faults (host calls and blur allocations)\n", injected);
}

}  // namespace
}  // namespace lumivane::testing
