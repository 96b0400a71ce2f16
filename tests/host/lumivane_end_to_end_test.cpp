// End-to-end: the real Lumivane module, loaded and driven through the reference host.
#include <gtest/gtest.h>

#include <cstring>

#include "host/reference_host.h"

namespace {

using refhost::Depth;
using refhost::HostError;
using refhost::HostImage;
using refhost::LayerSource;
using refhost::Module;
using refhost::RenderJob;
using refhost::RenderOutcome;

// These indices count from 1, matching the check that params()[i] has index i + 1. They are the
// keys of both job.layers and job.sliders, so a change in the module's parameter order must be
// followed here.
constexpr int32_t PARAM_COMPLETION = 1;
constexpr int32_t PARAM_REVEAL_LAYER = 2;
constexpr int32_t PARAM_GRADIENT_LAYER = 3;
constexpr int32_t PARAM_SOFTNESS = 4;
constexpr int32_t PARAM_DISPLACEMENT = 5;
// 16.16 fixed point, as for each slider value in these tests: 100 << 16 is 0x00640000, the valid
// maximum of "Completion".
constexpr PF_Fixed kFullCompletion = 100 << 16;

// Three pictures for a transition: two busy ones and a diagonal ramp as the gradient.
struct Pictures {
  // The jobs made by Transition point into these images, so a Pictures object must outlive the
  // jobs built from it.
  HostImage input, reveal, gradient;
};

// Fills all three pictures by formula, so equal arguments give equal pixels. w + h must be more
// than 2, because the ramp divides by w + h - 2.
Pictures MakePictures(int32_t w, int32_t h, Depth depth) {
  Pictures p{HostImage::Make(w, h, depth), HostImage::Make(w, h, depth),
             HostImage::Make(w, h, depth)};
  // The 16-bit scale ends at 32768, not 65535.
  const int32_t full = depth == Depth::k16 ? 32768 : 255;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Wraps any integer into 0..255, then scales it to 0..full. The added 256 handles negatives:
      // -5 % 256 is -5, which becomes 251. At 16 bits 255 gives 32768 and 128 gives 16448; at 8
      // bits the wrapped value is unchanged.
      const auto v = [&](int32_t a) {
        return static_cast<uint16_t>(int64_t{(a % 256 + 256) % 256} * full / 255);
      };
      // Channel 0 is at full scale in all three pictures; only the other three channels vary.
      const uint16_t in[4] = {uint16_t(full), v(x * 9 + y), v(y * 5), v((x ^ y) * 3)};
      const uint16_t rv[4] = {uint16_t(full), v(255 - x * 2), v(x * y), v(128 + y * 7)};
      // x + y runs from 0 to w + h - 2, so the ramp runs from 0 in the top left corner to 255 in
      // the bottom right one. For 48 x 32 the last pixel is 78 * 255 / 78 = 255.
      const uint16_t gr = v((x + y) * 255 / (w + h - 2));
      const uint16_t gd[4] = {uint16_t(full), gr, gr, gr};
      for (int c = 0; c < 4; ++c) {
        if (depth == Depth::k8) {
          reinterpret_cast<uint8_t*>(&p.input.Row8(y)[x])[c] = static_cast<uint8_t>(in[c]);
          reinterpret_cast<uint8_t*>(&p.reveal.Row8(y)[x])[c] = static_cast<uint8_t>(rv[c]);
          reinterpret_cast<uint8_t*>(&p.gradient.Row8(y)[x])[c] = static_cast<uint8_t>(gd[c]);
        } else {
          reinterpret_cast<uint16_t*>(&p.input.Row16(y)[x])[c] = in[c];
          reinterpret_cast<uint16_t*>(&p.reveal.Row16(y)[x])[c] = rv[c];
          reinterpret_cast<uint16_t*>(&p.gradient.Row16(y)[x])[c] = gd[c];
        }
      }
    }
  }
  return p;
}

// Sets only "Completion" among the sliders; tests that need a particular softness or displacement
// add it to the returned job. The job keeps pointers to the pictures, not copies.
RenderJob Transition(const Pictures& p, PF_Fixed completion, Depth depth) {
  RenderJob job;
  job.input = &p.input;
  job.layers[PARAM_REVEAL_LAYER] = LayerSource{LayerSource::Kind::kImage, &p.reveal};
  job.layers[PARAM_GRADIENT_LAYER] = LayerSource{LayerSource::Kind::kImage, &p.gradient};
  job.sliders[PARAM_COMPLETION] = completion;
  job.settings.depth = depth;
  return job;
}

class LumivaneTest : public ::testing::Test {
 protected:
  // One module serves the whole suite. release() hands its ownership to the raw static pointer, so
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { module_ = Module::Load(LUMIVANE_MODULE).release(); }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  // Runs after each test. Because the module is shared, checking here ties a suite left
  // outstanding to the first test that left it.
  void TearDown() override { EXPECT_TRUE(module_->OutstandingSuites().empty()); }

  // For renders that should succeed. It uses EXPECT since a gtest ASSERT cannot return from a
  // function with a result. Tests that expect an error or pass in an output image call
  // module_->Render directly.
  static RenderOutcome Render(const RenderJob& job) {
    RenderOutcome out = module_->Render(job);
    EXPECT_EQ(out.code, PF_Err_NONE) << refhost::DescribeError(out.code);
    return out;
  }
  static Module* module_;
};
Module* LumivaneTest::module_ = nullptr;

TEST_F(LumivaneTest, RegistersAndDeclaresItsParameters) {
  const refhost::Registration& reg = module_->registration();
  EXPECT_EQ(reg.name, "Lumivane");
  EXPECT_EQ(reg.match_name, "Lumivane");
  EXPECT_EQ(reg.category, "$$$/Plexivan/FiltersAndEffects/Category/Transition=Transition");
  EXPECT_EQ(reg.entry_point, "MainEntry");
  EXPECT_EQ(static_cast<uint32_t>(reg.kind), PF_Kind_EFFECT);
  EXPECT_EQ(reg.api_version_major, 13);
  EXPECT_EQ(reg.api_version_minor, 28);
  // The registration and the PiPL carry different values for this field, 8 here and 0 below, so
  // each source is checked on its own.
  EXPECT_EQ(reg.reserved_info, 8);
  EXPECT_FALSE(reg.support_url.empty());
  EXPECT_EQ(module_->pipl().reserved_info, 0u);
  EXPECT_EQ(module_->version(), 0x000D8600u);
  EXPECT_TRUE(module_->deep_color_aware());
  EXPECT_TRUE(module_->threaded());

  struct Expected {
    const char* name;
    int32_t type;
    PF_Fixed valid_min, valid_max, slider_min, slider_max, dephault;
    int16_t precision, display_flags;
  };
  // In 16.16, "Softness" accepts 5 to 100, but its slider spans 5 to 20 and starts at 10.
  // "Displacement Amount" accepts 0 to 500, with a slider of 0 to 50 starting at 25. The zeros in
  // the layer rows are fillers that the loop does not compare.
  const Expected expected[] = {
      {"Completion", PF_Param_FIX_SLIDER, 0, 0x00640000, 0, 0x00640000, 0, 1, 1},
      {"Layer to Reveal", PF_Param_LAYER, 0, 0, 0, 0, 0, 0, 0},
      {"Gradient Layer", PF_Param_LAYER, 0, 0, 0, 0, 0, 0, 0},
      {"Softness", PF_Param_FIX_SLIDER, 0x00050000, 0x00640000, 0x00050000, 0x00140000, 0x000A0000,
       2, 0},
      {"Displacement Amount", PF_Param_FIX_SLIDER, 0, 0x01F40000, 0, 0x00320000, 0x00190000, 1, 0},
  };
  const auto& params = module_->params();
  // Must be an ASSERT: the loop below indexes five entries, whatever the size is.
  ASSERT_EQ(params.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Expected& e = expected[i];
    const refhost::ParamInfo& p = params[i];
    EXPECT_EQ(p.index, int32_t(i + 1));
    EXPECT_EQ(p.id, int32_t(i + 1));
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type) << e.name;
    // A layer has no slider values, so only its default is compared. PF_LayerDefault_MYSELF is
    // what GradientDefaultsToTheEffectsOwnLayer depends on.
    if (e.type == PF_Param_LAYER) {
      EXPECT_EQ(p.layer_default, PF_LayerDefault_MYSELF) << e.name;
      continue;
    }
    EXPECT_EQ(p.slider.valid_min, e.valid_min) << e.name;
    EXPECT_EQ(p.slider.valid_max, e.valid_max) << e.name;
    EXPECT_EQ(p.slider.slider_min, e.slider_min) << e.name;
    EXPECT_EQ(p.slider.slider_max, e.slider_max) << e.name;
    EXPECT_EQ(p.slider.dephault, e.dephault) << e.name;
    EXPECT_EQ(p.slider.value, e.dephault) << e.name;
    EXPECT_EQ(p.slider.precision, e.precision) << e.name;
    EXPECT_EQ(p.slider.display_flags, e.display_flags) << e.name;
  }

  const std::string about = module_->About();
  // The newlines in the searched text make it match a whole line, not a part of one. The next
  // check likewise needs an empty line before the description.
  EXPECT_NE(about.find("\nLumivane, v1.11  (Win x64)\n"), std::string::npos) << about;
  EXPECT_NE(about.find("\n\nMelts layer into a second layer."), std::string::npos) << about;
  EXPECT_EQ(about.find('\r'), std::string::npos);
}

TEST_F(LumivaneTest, EndsOfTheTransitionAreTheTwoLayersBitForBit) {
  for (Depth depth : {Depth::k8, Depth::k16}) {
    const Pictures p = MakePictures(48, 32, depth);
    // Layers and output share one size and depth here, so exact equality can be asked for; scaling
    // is tested separately.
    const RenderOutcome start = Render(Transition(p, 0, depth));
    EXPECT_EQ(start.output.pixels, p.input.pixels) << static_cast<int>(depth) << " bits";
    const RenderOutcome end = Render(Transition(p, kFullCompletion, depth));
    EXPECT_EQ(end.output.pixels, p.reveal.pixels) << static_cast<int>(depth) << " bits";

    // Halfway through, a missing reveal layer must still give the untouched input, not a blend
    // with nothing.
    RenderJob no_reveal = Transition(p, 50 << 16, depth);
    no_reveal.layers[PARAM_REVEAL_LAYER] = LayerSource{LayerSource::Kind::kNone, nullptr};
    EXPECT_EQ(Render(no_reveal).output.pixels, p.input.pixels);
  }
}

// How many output pixels equal the input's.
int CountFromInput(const HostImage& out, const Pictures& p) {
  const size_t bytes = size_t(out.pixel_bytes());
  int from_input = 0;
  for (size_t i = 0; i < out.pixels.size(); i += bytes) {
    if (std::memcmp(&out.pixels[i], &p.input.pixels[i], bytes) == 0) ++from_input;
  }
  return from_input;
}

TEST_F(LumivaneTest, MidTransitionIsTheSameOnAnyThreadCountAndRun) {
  for (Depth depth : {Depth::k8, Depth::k16}) {
    for (bool high_quality : {false, true}) {
      const Pictures p = MakePictures(96, 64, depth);
      RenderJob job = Transition(p, 40 << 16, depth);
      job.settings.high_quality = high_quality;
      job.sliders[PARAM_DISPLACEMENT] = 40 << 16;
      job.settings.threads = 1;
      const RenderOutcome one = Render(job);
      // Neither 64 rows nor 96 columns divide evenly by 7, so this count also covers uneven
      // shares. The job is then run again unchanged, to separate a difference between runs from
      // one between thread counts.
      job.settings.threads = 7;
      const RenderOutcome seven = Render(job);
      const RenderOutcome again = Render(job);
      job.settings.threads = 0;
      const RenderOutcome all = Render(job);
      EXPECT_EQ(one.output.pixels, seven.output.pixels);
      EXPECT_EQ(seven.output.pixels, again.output.pixels);
      EXPECT_EQ(one.output.pixels, all.output.pixels);

      // A real transition: the dark end of the gradient still shows the input exactly, the
      // rest has changed.
      const int from_input = CountFromInput(one.output, p);
      const int total = 96 * 64;
      // The bounds are 614 and 5529 of the 6144 pixels, wide enough to leave the exact shape of
      // the edge free while ruling out a render that copies the input or changes everything.
      EXPECT_GT(from_input, total / 10);
      EXPECT_LT(from_input, total * 9 / 10);
      EXPECT_NE(one.output.pixels, p.reveal.pixels);
    }
  }
}

TEST_F(LumivaneTest, ARecycledOutputGivesTheSamePixelsAsANewOne) {
  for (Depth depth : {Depth::k8, Depth::k16}) {
    const Pictures p = MakePictures(64, 40, depth);
    RenderJob job = Transition(p, 35 << 16, depth);
    const RenderOutcome fresh = Render(job);

    // A frame at another completion leaves different pixels in the buffer, so a pixel the next
    // render failed to write would show up in the comparison.
    RenderOutcome earlier = Render(Transition(p, 70 << 16, depth));
    // Taken before the move, because earlier.output must not be relied on after it. The address is
    // only compared, never read through.
    const uint8_t* const memory = earlier.output.pixels.data();
    RenderOutcome recycled = module_->Render(job, std::move(earlier.output));
    ASSERT_EQ(recycled.code, PF_Err_NONE);
    EXPECT_EQ(recycled.output.pixels.data(), memory);  // the same frame of memory
    EXPECT_EQ(recycled.output.pixels, fresh.output.pixels);

    // A picture of another size or depth is remade at the output's.
    HostImage other = HostImage::Make(9, 7, depth == Depth::k8 ? Depth::k16 : Depth::k8);
    // 9 x 7 at the other depth is wrong in size and format at once, so the result must take both
    // from the job.
    RenderOutcome remade = module_->Render(job, std::move(other));
    ASSERT_EQ(remade.code, PF_Err_NONE);
    EXPECT_EQ(remade.output.width, 64);
    EXPECT_EQ(remade.output.depth, depth);
    EXPECT_EQ(remade.output.pixels, fresh.output.pixels);
  }
}

TEST_F(LumivaneTest, HalfResolutionScalesLayersAndOutput) {
  const Pictures p = MakePictures(64, 48, Depth::k8);
  RenderJob job = Transition(p, 0, Depth::k8);
  // A ratio of numerator to denominator: 1/2 on each axis turns 64 x 48 into 32 x 24.
  job.settings.downsample_x = {1, 2};
  job.settings.downsample_y = {1, 2};
  const RenderOutcome start = Render(job);
  ASSERT_EQ(start.output.width, 32);
  ASSERT_EQ(start.output.height, 24);
  // At "Completion" 0 the output is the input layer, each pixel the mean of its 2 x 2 block.
  for (int32_t y = 0; y < 24; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      // Views the pixels as bytes: a and b are the upper and lower rows of the block, and index c
      // + 4 is the same channel of the pixel to the right.
      const auto* a = reinterpret_cast<const uint8_t*>(&p.input.Row8(2 * y)[2 * x]);
      const auto* b = reinterpret_cast<const uint8_t*>(&p.input.Row8(2 * y + 1)[2 * x]);
      const auto* o = reinterpret_cast<const uint8_t*>(&start.output.Row8(y)[x]);
      for (int c = 0; c < 4; ++c) {
        const int sum = a[c] + a[c + 4] + b[c] + b[c + 4];
        // Adding 2 before dividing rounds to nearest with halves upward: a sum of 10 gives 3, a
        // sum of 9 gives 2. ASSERT stops at the first wrong channel instead of reporting up to
        // 3072 of them.
        ASSERT_EQ(o[c], (sum + 2) / 4) << x << "," << y << " channel " << c;
      }
    }
  }

  // The pass at 0 only showed scaling. This one checks that a real blend at half size is also
  // independent of the thread count, and differs from the start frame.
  job.sliders[PARAM_COMPLETION] = 55 << 16;
  job.sliders[PARAM_SOFTNESS] = 20 << 16;
  job.settings.threads = 1;
  const RenderOutcome one = Render(job);
  job.settings.threads = 5;
  const RenderOutcome five = Render(job);
  ASSERT_EQ(one.output.width, 32);
  EXPECT_EQ(one.output.pixels, five.output.pixels);
  EXPECT_NE(one.output.pixels, start.output.pixels);
}

TEST_F(LumivaneTest, GradientDefaultsToTheEffectsOwnLayer) {
  const Pictures p = MakePictures(40, 30, Depth::k8);
  RenderJob job = Transition(p, 60 << 16, Depth::k8);
  // Erasing the entry is not the same as giving LayerSource::Kind::kNone: an absent entry leaves
  // the parameter at its declared default, the effect's own layer, while kNone means no layer.
  job.layers.erase(PARAM_GRADIENT_LAYER);
  const RenderOutcome by_default = Render(job);
  job.layers[PARAM_GRADIENT_LAYER] = LayerSource{LayerSource::Kind::kImage, &p.input};
  const RenderOutcome explicit_self = Render(job);
  EXPECT_EQ(by_default.output.pixels, explicit_self.output.pixels);
}

TEST_F(LumivaneTest, ProgressRunsToTheEndAndCanStopTheRender) {
  const Pictures p = MakePictures(32, 32, Depth::k8);
  RenderJob job = Transition(p, 50 << 16, Depth::k8);
  std::vector<std::pair<int64_t, int64_t>> reports;
  job.progress = [&](int64_t done, int64_t total) {
    reports.emplace_back(done, total);
    return true;
  };
  Render(job);
  ASSERT_FALSE(reports.empty());
  // Only the last report is pinned, with done equal to total; the number and spacing of the
  // reports are left free.
  EXPECT_EQ(reports.back().first, reports.back().second);

  // Returning false asks for a stop. It comes back as an error code, not an exception, so the
  // Render helper, which expects success, cannot be used.
  job.progress = [](int64_t, int64_t) { return false; };
  EXPECT_EQ(module_->Render(job).code, PF_Err_USER_STOPPED);
}

TEST_F(LumivaneTest, RefusesValuesOutsideTheValidRanges) {
  const Pictures p = MakePictures(8, 8, Depth::k8);
  RenderJob job = Transition(p, 50 << 16, Depth::k8);
  // One whole unit below the valid minimum of 5. The host throws instead of returning a code, and
  // the message must quote the parameter's name.
  job.sliders[PARAM_SOFTNESS] = 4 << 16;
  try {
    module_->Render(job);
    ADD_FAILURE() << "Softness 4 accepted";
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("\"Softness\""), std::string::npos) << error.what();
  }
  // Puts "Softness" back in range first, so that the second throw can only be due to "Completion",
  // which is 1/65536 above 100.
  job.sliders[PARAM_SOFTNESS] = 5 << 16;
  job.sliders[PARAM_COMPLETION] = kFullCompletion + 1;
  EXPECT_THROW(module_->Render(job), HostError);
}

}  // namespace
