// Values at and beyond their valid ranges, as a host might still deliver them, and the layer
// shapes and resolutions a host can hand over. The sanitizer build runs these under
// UndefinedBehaviorSanitizer; here they check that every render returns, gives back everything it
// took, writes only its output, and gives the picture the effect's rules define.
//
// Sliders beyond their ranges go through two hosts: the fake host of the module tests (with its
// guard bytes and ledger), and the reference host's own services driven directly, since the
// reference host's Render refuses such values from a user. Resolutions, pixel aspect ratios and
// layer shapes are valid input and go through the reference host's Render.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entry/module_exports.h"
#include "fake_host.h"
#include "host/host_pixels.h"
#include "host/host_services.h"
#include "host/host_thread_pool.h"
#include "host/module_loader.h"
#include "render_jobs.h"

namespace reliability {
namespace {

using lumivane::testing::FakeHost;
using lumivane::testing::FakeWorld;
using refhost::Depth;
using refhost::HostImage;
using ::testing::IsEmpty;

constexpr PF_Fixed kMin = std::numeric_limits<PF_Fixed>::min();
constexpr PF_Fixed kMax = std::numeric_limits<PF_Fixed>::max();
constexpr PF_Fixed kTopCompletion = 6552990;  // the threshold reaches 0 here

struct Sliders {
  PF_Fixed completion = 50 << 16;
  PF_Fixed softness = 10 << 16;
  PF_Fixed displacement = 25 << 16;
};

struct SliderCase {
  std::string label;
  Sliders sliders;
};

// Each slider at and beyond both ends of its valid range (Completion 0..100, Softness 5..100,
// Displacement 0..500) with the others in range, and the worst pairs.
std::vector<SliderCase> SliderCases() {
  std::vector<SliderCase> cases;
  const struct {
    const char* name;
    PF_Fixed Sliders::*field;
    PF_Fixed valid_max;
  } sliders[] = {{"completion", &Sliders::completion, 100 << 16},
                 {"softness", &Sliders::softness, 100 << 16},
                 {"displacement", &Sliders::displacement, 500 << 16}};
  for (const auto& slider : sliders) {
    const struct {
      const char* name;
      PF_Fixed value;
    } values[] = {{"INT32_MIN", kMin},
                  {"-1", -(1 << 16)},
                  {"smallest negative", -1},
                  {"0", 0},
                  {"smallest positive", 1},
                  {"valid maximum", slider.valid_max},
                  {"just past the maximum", slider.valid_max + 1},
                  {"INT32_MAX", kMax}};
    for (const auto& value : values) {
      Sliders s;
      s.*slider.field = value.value;
      cases.push_back({std::string(slider.name) + " " + value.name, s});
    }
  }
  cases.push_back({"softness and displacement INT32_MAX", {50 << 16, kMax, kMax}});
  cases.push_back({"softness and displacement INT32_MIN", {50 << 16, kMin, kMin}});
  cases.push_back(
      {"nearly done, widest blur, displacement INT32_MIN", {kTopCompletion - 1, kMax, kMin}});
  return cases;
}

// A test name from a case's label: letters and digits kept, everything else an underscore.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (const char c : std::string_view(info.param.label)) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }
};

// ---- What the rules define ---------------------------------------------------------------------

template <typename Pixel>
Pixel PixelAt(const PF_EffectWorld& world, int32_t x, int32_t y) {
  Pixel pixel;
  std::memcpy(&pixel,
              static_cast<const char*>(world.data) + std::ptrdiff_t{y} * world.rowbytes +
                  std::ptrdiff_t{x} * std::ptrdiff_t{sizeof(Pixel)},
              sizeof pixel);
  return pixel;
}

template <typename Pixel>
bool SamePixel(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The driver's brightness of a gradient pixel, on the 8-bit scale.
double Brightness(const PF_Pixel& p) {
  return static_cast<double>(static_cast<float>(p.red + p.green + p.blue));
}
double Brightness(const PF_Pixel16& p) {
  return static_cast<double>(static_cast<float>(p.red + p.green + p.blue) * 0.007781982421875f);
}

// Where the rules fix the picture they are checked pixel by pixel: "Completion" at or below 0
// shows the input, at or above the top the reveal layer, and without a blur (softness not
// positive) each pixel is one layer or the other by the gradient's brightness, however far the
// displacement reaches. Everywhere, a 16-bit channel stays within 0..32768.
template <typename Pixel>
void ExpectDefinedPicture(const Sliders& s, const PF_EffectWorld& input,
                          const PF_EffectWorld& reveal, const PF_EffectWorld& gradient,
                          const PF_EffectWorld& output) {
  const double threshold = 765.0 - static_cast<double>(s.completion) / 8566.0;
  int wrong = 0;
  for (int32_t y = 0; y < output.height; ++y) {
    for (int32_t x = 0; x < output.width; ++x) {
      const Pixel got = PixelAt<Pixel>(output, x, y);
      if constexpr (sizeof(Pixel) == 8) {
        for (const uint16_t channel : {got.alpha, got.red, got.green, got.blue}) {
          if (channel > 32768) ++wrong;
        }
      }
      const Pixel* want = nullptr;
      Pixel shown{};
      if (threshold >= 765.0) {
        shown = PixelAt<Pixel>(input, x, y);
        want = &shown;
      } else if (threshold <= 0.0) {
        shown = PixelAt<Pixel>(reveal, x, y);
        want = &shown;
      } else if (s.softness <= 0) {
        const bool revealed = !(threshold > Brightness(PixelAt<Pixel>(gradient, x, y)));
        shown = PixelAt<Pixel>(revealed ? reveal : input, x, y);
        want = &shown;
      }
      if (want != nullptr && !SamePixel(got, *want)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels not as the rules give them";
}

void ExpectDefinedPicture(bool deep, const Sliders& s, const PF_EffectWorld& input,
                          const PF_EffectWorld& reveal, const PF_EffectWorld& gradient,
                          const PF_EffectWorld& output) {
  if (deep) {
    ExpectDefinedPicture<PF_Pixel16>(s, input, reveal, gradient, output);
  } else {
    ExpectDefinedPicture<PF_Pixel>(s, input, reveal, gradient, output);
  }
}

// ---- Sliders through the fake host -------------------------------------------------------------

PF_Err FakeRender(FakeHost& host, const Sliders& s, bool deep, bool high_quality) {
  host.MakeScene(24, 10, deep);
  host.SetSlider(1, s.completion);
  host.SetSlider(4, s.softness);
  host.SetSlider(5, s.displacement);
  host.in_data()->quality = high_quality ? PF_Quality_HI : PF_Quality_STANDARD;
  host.Seal();
  return MainEntry(PF_Cmd_RENDER, host.in_data(), host.out_data(), host.params(), host.output(),
                   nullptr);
}

class SlidersBeyondRange : public ::testing::TestWithParam<SliderCase> {};

TEST_P(SlidersBeyondRange, FakeHostGetsTheDefinedPictureAndEverythingBack) {
  const Sliders& s = GetParam().sliders;
  for (const bool deep : {false, true}) {
    for (const bool high_quality : {false, true}) {
      SCOPED_TRACE(std::string(deep ? "16-bit" : "8-bit") + (high_quality ? ", high" : ""));
      FakeHost host;
      ASSERT_EQ(FakeRender(host, s, deep, high_quality), PF_Err_NONE);
      EXPECT_THAT(host.Problems(), IsEmpty());
      EXPECT_THAT(host.Trespasses(), IsEmpty());
      ExpectDefinedPicture(deep, s, host.World("input").world, host.World("reveal").world,
                           host.World("gradient").world, *host.output());
      FakeHost again;
      ASSERT_EQ(FakeRender(again, s, deep, high_quality), PF_Err_NONE);
      EXPECT_TRUE(FakeHost::SamePixels(*host.output(), *again.output())) << "not repeatable";
    }
  }
}

// ---- Sliders through the reference host's services ---------------------------------------------

// Renders with the reference host's own callbacks, suites, sampling and thread pool, but without
// Module::Render's checks of the values, so any slider value reaches the module.
class UncheckedHost {
 public:
  UncheckedHost() : library_(refhost::detail::DynamicLibrary::Open(LUMIVANE_MODULE)) {
    void* symbol = library_->Find("MainEntry");
    std::memcpy(&main_entry_, &symbol, sizeof main_entry_);
  }

  struct Outcome {
    PF_Err code = PF_Err_NONE;
    refhost::detail::HostWorld output;
    size_t leaked_worlds = 0;
    int64_t open_checkouts = 0;
    std::map<std::pair<std::string, int32_t>, int64_t> suites;
  };

  Outcome Render(const Scene& scene, const Sliders& s, bool high_quality, int threads) {
    using refhost::detail::HostWorld;
    const Depth depth = scene.input.depth;
    const auto world_of = [depth](const HostImage& image) {
      HostWorld world = refhost::detail::MakeHostWorld(image.width, image.height, depth);
      for (int32_t y = 0; y < image.height; ++y) {
        std::memcpy(static_cast<char*>(world.world.data) + std::ptrdiff_t{y} * world.world.rowbytes,
                    image.pixels.data() + size_t(y) * size_t(image.row_bytes()),
                    size_t(image.row_bytes()));
      }
      return world;
    };
    input_ = world_of(scene.input);
    reveal_ = world_of(scene.reveal);
    gradient_ = world_of(scene.gradient);
    Outcome outcome;
    outcome.output = refhost::detail::MakeHostWorld(scene.input.width, scene.input.height, depth);

    refhost::detail::SuiteCounters counters;
    refhost::detail::CommandContext context;
    context.command = PF_Cmd_RENDER;
    context.counters = &counters;
    context.pool = &pool_;
    context.threads = threads;
    context.param_values.resize(6);
    context.layer_worlds.resize(6);
    const PF_EffectWorld* layers[6] = {&input_.world,    nullptr, &reveal_.world,
                                       &gradient_.world, nullptr, nullptr};
    const PF_Fixed values[6] = {0, s.completion, 0, 0, s.softness, s.displacement};
    for (size_t i = 0; i < 6; ++i) {
      PF_ParamDef& def = context.param_values[i];
      def.uu.id = static_cast<int32_t>(i);
      if (layers[i] != nullptr) {
        def.param_type = PF_Param_LAYER;
        context.layer_worlds[i] = *layers[i];
      } else {
        def.param_type = PF_Param_FIX_SLIDER;
        def.u.fd.value = values[i];
      }
    }
    context.param_values[0].u.ld.world = input_.world;
    std::vector<PF_ParamDef> array = context.param_values;
    std::vector<PF_ParamDef*> pointers;
    for (PF_ParamDef& def : array) pointers.push_back(&def);
    context.in_data.quality = high_quality ? PF_Quality_HI : PF_Quality_STANDARD;
    context.in_data.num_params = 6;
    PF_OutData out_data{};
    PF_EffectWorld output_world = outcome.output.world;
    {
      refhost::detail::CurrentCommandScope scope(&context);
      outcome.code = main_entry_(PF_Cmd_RENDER, &context.in_data, &out_data, pointers.data(),
                                 &output_world, nullptr);
    }
    outcome.leaked_worlds = context.ReleaseLeakedWorlds();
    outcome.open_checkouts = context.open_checkouts.load();
    outcome.suites = counters.Imbalance();
    return outcome;
  }

  const PF_EffectWorld& input() const { return input_.world; }
  const PF_EffectWorld& reveal() const { return reveal_.world; }
  const PF_EffectWorld& gradient() const { return gradient_.world; }

 private:
  std::unique_ptr<refhost::detail::DynamicLibrary> library_;
  PF_MainEntryFunc main_entry_ = nullptr;
  refhost::detail::ThreadPool pool_;
  refhost::detail::HostWorld input_, reveal_, gradient_;
};

bool SameWorldPixels(const PF_EffectWorld& a, const PF_EffectWorld& b) {
  if (a.width != b.width || a.height != b.height || a.world_flags != b.world_flags) return false;
  const size_t row = size_t(a.width) * size_t(refhost::detail::PixelBytes(a));
  for (int32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(static_cast<const char*>(a.data) + std::ptrdiff_t{y} * a.rowbytes,
                    static_cast<const char*>(b.data) + std::ptrdiff_t{y} * b.rowbytes, row) != 0) {
      return false;
    }
  }
  return true;
}

TEST_P(SlidersBeyondRange, ReferenceHostGetsTheDefinedPictureOnAnyThreadCount) {
  const Sliders& s = GetParam().sliders;
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool high_quality : {false, true}) {
      SCOPED_TRACE(std::string(depth == Depth::k16 ? "16-bit" : "8-bit") +
                   (high_quality ? ", high" : ""));
      const Scene scene(23, 17, depth);
      UncheckedHost host;
      const UncheckedHost::Outcome one = host.Render(scene, s, high_quality, 1);
      ASSERT_EQ(one.code, PF_Err_NONE);
      EXPECT_EQ(one.leaked_worlds, 0u);
      EXPECT_EQ(one.open_checkouts, 0);
      EXPECT_TRUE(one.suites.empty());
      ExpectDefinedPicture(depth == Depth::k16, s, host.input(), host.reveal(), host.gradient(),
                           one.output.world);
      const UncheckedHost::Outcome many = host.Render(scene, s, high_quality, 4);
      ASSERT_EQ(many.code, PF_Err_NONE);
      EXPECT_TRUE(SameWorldPixels(one.output.world, many.output.world)) << "depends on threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Extremes, SlidersBeyondRange, ::testing::ValuesIn(SliderCases()),
                         CaseName());

// ---- Ratios a host should never send -----------------------------------------------------------

// Nothing fixes what a zero or negative part of a downsample factor or pixel aspect ratio means.
// We read such a ratio as 1/1, so the render equals the one at full resolution with square
// pixels, rather than dividing by zero.
TEST(UnusableRatios, AreReadAsOneToOne) {
  const PF_RationalScale unusable[] = {{0, 1}, {1, 0}, {-1, 2}, {kMin, 1}, {0, 0}};
  FakeHost square;
  ASSERT_EQ(FakeRender(square, Sliders{}, false, true), PF_Err_NONE);
  for (const PF_RationalScale ratio : unusable) {
    for (const int which : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(ratio.num) + "/" + std::to_string(ratio.den) + " as ratio " +
                   std::to_string(which));
      FakeHost host;
      PF_RationalScale* fields[] = {&host.in_data()->downsample_x, &host.in_data()->downsample_y,
                                    &host.in_data()->pixel_aspect_ratio};
      *fields[which] = ratio;
      ASSERT_EQ(FakeRender(host, Sliders{}, false, true), PF_Err_NONE);
      EXPECT_THAT(host.Problems(), IsEmpty());
      EXPECT_TRUE(FakeHost::SamePixels(*host.output(), *square.output()));
    }
  }
}

// ---- Resolutions, pixel aspect ratios and layer shapes through the reference host -------------

struct ShapeCase {
  const char* label;
  int32_t width, height;                // the effect's own layer
  int32_t reveal_width, reveal_height;  // 0: the input's size
  int32_t gradient_width, gradient_height;
  PF_RationalScale down_x, down_y, aspect;
};

const ShapeCase kShapes[] = {
    {"full resolution", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"half", 40, 24, 0, 0, 0, 0, {1, 2}, {1, 2}, {1, 1}},
    {"third", 40, 24, 0, 0, 0, 0, {1, 3}, {1, 3}, {1, 1}},
    {"quarter", 40, 24, 0, 0, 0, 0, {1, 4}, {1, 4}, {1, 1}},
    {"one eighth", 40, 24, 0, 0, 0, 0, {1, 8}, {1, 8}, {1, 1}},
    {"one sixteenth", 40, 24, 0, 0, 0, 0, {1, 16}, {1, 16}, {1, 1}},
    {"one sixteenth across, full down", 40, 24, 0, 0, 0, 0, {1, 16}, {1, 1}, {1, 1}},
    {"pixel aspect 1/4", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 4}},
    {"pixel aspect 1/2", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 2}},
    {"pixel aspect 10/11", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {10, 11}},
    {"pixel aspect 2/1", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {2, 1}},
    {"pixel aspect 4/1", 40, 24, 0, 0, 0, 0, {1, 1}, {1, 1}, {4, 1}},
    {"pixel aspect 4/1 at one sixteenth", 40, 24, 0, 0, 0, 0, {1, 16}, {1, 16}, {4, 1}},
    {"1 x 1", 1, 1, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"1 x 1 at one sixteenth", 1, 1, 0, 0, 0, 0, {1, 16}, {1, 16}, {1, 4}},
    {"1 x N", 1, 300, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"N x 1", 300, 1, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"very wide", 4000, 2, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"very tall", 2, 4000, 0, 0, 0, 0, {1, 1}, {1, 1}, {1, 1}},
    {"larger reveal, smaller gradient", 30, 20, 61, 45, 7, 5, {1, 1}, {1, 1}, {1, 1}},
    {"1 x 1 reveal and gradient", 30, 20, 1, 1, 1, 1, {1, 1}, {1, 1}, {1, 1}},
    {"N x 1 reveal, 1 x N gradient", 30, 20, 90, 1, 1, 70, {1, 2}, {1, 3}, {2, 1}},
    {"1 x 1 input, large layers", 1, 1, 50, 40, 33, 21, {1, 1}, {1, 1}, {1, 1}},
};

class LayerShapes : public ::testing::TestWithParam<ShapeCase> {
 protected:
  static void SetUpTestSuite() { module_ = refhost::Module::Load(LUMIVANE_MODULE).release(); }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  void TearDown() override { EXPECT_TRUE(module_->OutstandingSuites().empty()); }
  static refhost::Module* module_;
};
refhost::Module* LayerShapes::module_ = nullptr;

TEST_P(LayerShapes, RenderTheSameOnAnyThreadCountWithExactEnds) {
  const ShapeCase& c = GetParam();
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    SCOPED_TRACE(depth == Depth::k16 ? "16-bit" : "8-bit");
    const HostImage input = BusyPicture(c.width, c.height, depth, 0);
    const HostImage reveal =
        BusyPicture(c.reveal_width > 0 ? c.reveal_width : c.width,
                    c.reveal_height > 0 ? c.reveal_height : c.height, depth, 1);
    const HostImage gradient =
        BusyPicture(c.gradient_width > 0 ? c.gradient_width : c.width,
                    c.gradient_height > 0 ? c.gradient_height : c.height, depth, 2);
    refhost::RenderJob job;
    job.input = &input;
    job.layers[PARAM_REVEAL_LAYER] = {refhost::LayerSource::Kind::kImage, &reveal};
    job.layers[PARAM_GRADIENT_LAYER] = {refhost::LayerSource::Kind::kImage, &gradient};
    job.settings.depth = depth;
    job.settings.downsample_x = c.down_x;
    job.settings.downsample_y = c.down_y;
    job.settings.pixel_aspect_ratio = c.aspect;
    const int32_t out_width = refhost::DownsampledLength(c.width, c.down_x);
    const int32_t out_height = refhost::DownsampledLength(c.height, c.down_y);

    // The hardest valid values: the widest blur, the farthest displacement, area sampling.
    for (const PF_Fixed completion : {PF_Fixed{0}, PF_Fixed{1}, PF_Fixed{50 << 16},
                                      PF_Fixed{kTopCompletion - 1}, PF_Fixed{100 << 16}}) {
      SCOPED_TRACE("completion " + std::to_string(completion));
      job.sliders[PARAM_COMPLETION] = completion;
      job.sliders[PARAM_SOFTNESS] = 100 << 16;
      job.sliders[PARAM_DISPLACEMENT] = 500 << 16;
      job.settings.high_quality = true;
      job.settings.threads = 1;
      const refhost::RenderOutcome one = module_->Render(job);
      job.settings.threads = 4;
      const refhost::RenderOutcome four = module_->Render(job);
      ASSERT_EQ(one.code, PF_Err_NONE);
      ASSERT_EQ(four.code, PF_Err_NONE);
      EXPECT_EQ(one.output.width, out_width);
      EXPECT_EQ(one.output.height, out_height);
      EXPECT_TRUE(one.output.pixels == four.output.pixels) << "depends on threads";
      if (depth == Depth::k16) {
        for (size_t i = 0; i < one.output.pixels.size(); i += 2) {
          uint16_t channel;
          std::memcpy(&channel, &one.output.pixels[i], sizeof channel);
          ASSERT_LE(channel, 32768) << "16-bit channel out of range at byte " << i;
        }
      }
      // At full resolution the ends are the layers themselves, when they have the output's size.
      const bool full = c.down_x.den == 1 && c.down_y.den == 1;
      if (full && completion == 0) {
        EXPECT_TRUE(one.output.pixels == input.pixels);
      }
      if (full && completion == (100 << 16) && c.reveal_width == 0) {
        EXPECT_TRUE(one.output.pixels == reveal.pixels);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Extremes, LayerShapes, ::testing::ValuesIn(kShapes), CaseName());

}  // namespace
}  // namespace reliability
