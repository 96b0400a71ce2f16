// Frames rendered by the transition library through the real module: the ends of the range, the
// job it hands the host, its errors, and renders on several threads at once; pictures read and
// layers prepared at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "transition/together.h"
#include "transition/transition.h"

namespace {

using namespace transition;
using ::testing::HasSubstr;

// The function-local static loads the module on the first call and hands the same instance to
// later callers. Its initialisation is thread-safe, and if loading throws, the next call tries
// again.
const Effect& TheEffect() {
  static const Effect effect{std::filesystem::path(LUMIVANE_MODULE)};
  return effect;
}

// A picture whose every sample differs from its neighbours', so a wrong copy shows.
imaging::RgbaImage Pattern(int32_t width, int32_t height, int bits, uint32_t seed) {
  imaging::RgbaImage picture = imaging::RgbaImage::Make(width, height, bits);
  uint32_t state = seed;
  for (uint16_t& sample : picture.samples) {
    // The state wraps modulo 2^32 by unsigned arithmetic, so a seed gives the same picture on any
    // machine.
    state = state * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they repeat soonest in such a generator. The + 1 is done
    // in 32 bits, so a maximum of 65535 becomes 65536 and not 0. With seed 1 the first state is
    // 1015568748; shifted it is 3967065, and modulo 256 the sample is 89.
    sample = uint16_t((state >> 8) % (uint32_t(picture.max_value()) + 1));
  }
  return picture;
}

// A 16-bit sample as a 16-bit world holds it and gives it back.
imaging::RgbaImage AtWorldPrecision(imaging::RgbaImage picture) {
  // The picture is taken by value, so the caller's samples stay as they were. Depths other than 16
  // pass through unchanged.
  if (picture.bits == 16) {
    for (uint16_t& sample : picture.samples) sample = WorldToFile16(FileToWorld16(sample));
  }
  return picture;
}

// Owns the images that a request built by Request() points into, so it has to outlive that request
// and what renders from it.
struct Pictures {
  imaging::RgbaImage own;
  imaging::RgbaImage reveal;
  SceneRequest request;
};

Pictures MakePictures(int bits) {
  // Odd sides make rounding show when a render is downsampled, and the two seeds keep the own
  // layer and the reveal layer from being alike.
  Pictures pictures{Pattern(37, 23, bits, 1), Pattern(37, 23, bits, 2), {}};
  return pictures;
}

// A valid request that the tests then alter. It keeps the address of pictures.own, so passing a
// temporary would leave input dangling.
SceneRequest Request(const Pictures& pictures) {
  SceneRequest request;
  request.input = &pictures.own;
  request.reveal = Layer::Picture(pictures.reveal);
  request.gradient = Layer::Generated(GradientGenerator{GradientGenerator::Kind::kNoise});
  // The lower-case "softness" must still reach the slider declared as "Softness": the host
  // comparison below sets that one to 8 and expects equal pixels. The third value is the label
  // that an error message starts with.
  request.options.sliders = {{"softness", 8.0, "test"}, {"Displacement Amount", 30.0, "test"}};
  return request;
}

// Softness, displacement and a noise gradient are all set here, so the ends have to be exact in
// spite of them.
TEST(TransitionLibrary, EndsOfTheRangeGiveTheLayersUnchangedAtBothDepths) {
  for (int bits : {8, 16}) {
    const Pictures pictures = MakePictures(bits);
    const SceneRequest request = Request(pictures);
    // The expected picture takes the same 16-bit round trip as the render; compared with the raw
    // file samples, the precision lost there would count as a difference.
    EXPECT_EQ(RenderFrame(TheEffect(), request, 0.0).samples,
              AtWorldPrecision(pictures.own).samples)
        << bits;
    EXPECT_EQ(RenderFrame(TheEffect(), request, 100.0).samples,
              AtWorldPrecision(pictures.reveal).samples)
        << bits;
  }
}

// The scene hands the host what a caller of the host would: the same pictures, sliders by index
// and settings give the same output.
TEST(TransitionLibrary, SceneRendersTheJobTheHostWouldBeGiven) {
  const Pictures pictures = MakePictures(16);
  SceneRequest request = Request(pictures);
  // Inversion, standard quality and half resolution differ from the plain request, so a setting
  // the scene failed to pass on could change the pixels.
  request.shaping.invert = true;
  request.options.quality = Quality::kStandard;
  request.options.downsample = 2;
  const Scene scene(TheEffect(), request);
  Frame frame;
  // Completion is 16.16 fixed point: 40 percent is 40 * 65536 = 2621440.
  frame.completion = 40 * 65536;
  frame.time.current_time = 7;

  // The three host images are named locals because the job stores their addresses; they must live
  // until Render returns.
  const refhost::HostImage own = ToHostImage(pictures.own, refhost::Depth::k16);
  const refhost::HostImage reveal = ToHostImage(pictures.reveal, refhost::Depth::k16);
  GradientShaping invert;
  invert.invert = true;
  // The gradient is made at the full 37x23 and 16 bits, then shaped, then converted, though the
  // output is half that size. Reducing it beforehand would give the host another layer.
  const refhost::HostImage gradient = ToGradientWorld(
      ShapeGradient(MakeGradient(GradientGenerator{GradientGenerator::Kind::kNoise}, 37, 23, 16),
                    37, 23, invert),
      refhost::Depth::k16);
  refhost::RenderJob job;
  job.input = &own;
  const Effect& effect = TheEffect();
  // Layers and sliders are keyed by the parameter's index, looked up by name. FindParam's result
  // is dereferenced unchecked, so a renamed parameter would crash the test here.
  job.layers[effect.FindParam(kRevealName)->index] = {refhost::LayerSource::Kind::kImage, &reveal};
  job.layers[effect.FindParam(kGradientName)->index] = {refhost::LayerSource::Kind::kImage,
                                                        &gradient};
  // In the scene this value comes from the frame, while a host job carries it as one more slider.
  job.sliders[effect.FindParam("Completion")->index] = 40 * 65536;
  job.sliders[effect.FindParam("Softness")->index] = 8 * 65536;
  job.sliders[effect.FindParam("Displacement Amount")->index] = 30 * 65536;
  job.settings.depth = refhost::Depth::k16;
  job.settings.downsample_x = job.settings.downsample_y = {1, 2};
  job.settings.current_time = 7;
  const refhost::RenderOutcome direct = effect.module().Render(job);
  // An assertion, since after a failed render the comparison of pixels below would mean nothing.
  ASSERT_EQ(direct.code, PF_Err_NONE);

  const refhost::HostImage rendered = scene.RenderWorld(frame);
  EXPECT_EQ(rendered.width, scene.output_width());
  // Half of 37 is 18.5, and the output rounds up to 19, so the last source column still has a
  // pixel.
  EXPECT_EQ(rendered.width, 19);
  EXPECT_EQ(rendered.pixels, direct.output.pixels);
}

TEST(TransitionLibrary, RefusesWhatTheModuleDoesNotTakeWithTheReason) {
  // One way to spoil a valid request, with the error kind and a fragment of the message it must
  // give.
  struct Case {
    const char* label;
    std::function<void(SceneRequest&)> change;
    Error::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"unknown slider",
       [](SceneRequest& r) {
         // Assigning replaces the whole list, so the bad slider is the sole one and no other can
         // cause the error.
         r.options.sliders = {{"Sharpness", 1, "-p"}};
       },
       Error::Kind::kRequest,
       "-p: the module declares no parameter named \"Sharpness\"; its "
       "sliders are \"Completion\", \"Softness\", \"Displacement Amount\""},
      {"out of range",
       [](SceneRequest& r) {
         r.options.sliders = {{"Softness", -1, "-s"}};
       },
       Error::Kind::kRequest, "-s: \"Softness\" -1 is out of range; it takes"},
      {"not a number",
       [](SceneRequest& r) {
         // NaN compares false with both limits, so a check written as "below the minimum or above
         // the maximum" would let it through.
         r.options.sliders = {{"Softness", NAN, "-s"}};
       },
       Error::Kind::kRequest, "is out of range"},
      {"a layer",
       [](SceneRequest& r) {
         // The name is given in lower case, yet the message quotes it as the module declares it.
         r.options.sliders = {{"gradient layer", 1, "-p"}};
       },
       Error::Kind::kRequest, "\"Gradient Layer\" is a layer"},
      {"resolution", [](SceneRequest& r) { r.options.downsample = 5; }, Error::Kind::kRequest,
       "resolution"},
      {"no own layer", [](SceneRequest& r) { r.input = nullptr; }, Error::Kind::kRequest,
       "own layer"},
      {"shaping nothing",
       [](SceneRequest& r) {
         // Request() sets a noise gradient; with it removed, inversion has no layer to work on.
         r.gradient = Layer::None();
         r.shaping.invert = true;
       },
       Error::Kind::kRequest, "default gradient is no layer"},
  };
  const Pictures pictures = MakePictures(8);
  for (const Case& c : cases) {
    // A fresh request for each case, so that one change cannot leak into the next.
    SceneRequest request = Request(pictures);
    c.change(request);
    try {
      // The constructor itself must throw: a bad request is refused before a frame is rendered.
      const Scene scene(TheEffect(), request);
      ADD_FAILURE() << c.label << ": taken";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.label;
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.label;
    }
  }
  try {
    // A module that cannot be loaded is a kFailure, unlike the kRequest errors above, which the
    // caller's options cause.
    const Effect missing{std::filesystem::path("/nonexistent/liblumivane.so")};
    ADD_FAILURE() << "a missing module loaded";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::kFailure);
    EXPECT_THAT(error.what(), HasSubstr("cannot load the effect module"));
  }
}

TEST(TransitionLibrary, FindsTheModuleBesideItsBinary) {
  // Both paths are made canonical, so symbolic links and ".." do not matter. canonical throws if
  // the file does not exist.
  EXPECT_EQ(std::filesystem::canonical(Effect::DefaultModulePath()),
            std::filesystem::canonical(LUMIVANE_MODULE));
}

TEST(TransitionLibrary, CompletionRampRunsOverTheDeclaredRange) {
  // No start is given, so the ramp begins at the declared minimum, 0. Frames count from 1: frame 3
  // of 5 is (3 - 1) / (5 - 1) = half way, hence 25 of 50.
  const CompletionRamp ramp(TheEffect(), 5, std::nullopt, 50.0, Easing{}, "-n");
  EXPECT_EQ(ramp.At(1), 0);
  EXPECT_EQ(ramp.At(3), 25 * 65536);
  EXPECT_EQ(ramp.At(5), 50 * 65536);
  // An end outside the declared range is refused on construction, not clamped.
  EXPECT_THROW(CompletionRamp(TheEffect(), 5, -1.0, std::nullopt, Easing{}, "-n"), Error);
}

// Where the threads are shared out by core count, they are cores - frames + 1: 15 cores and 10
// frames give 6, so one frame using 6 threads and nine using one make 15. With --threads 4 the
// frames follow from the threads instead: 15 / 4 = 3.
TEST(TransitionLibrary, SequenceLayoutKeepsTheBusyThreadsWithinTheCores) {
  const struct {
    int cores;
    int64_t frames;
    bool threaded;
    // 0 stands for no thread count asked for, and comes back as 0 threads when frames are rendered
    // one at a time.
    int requested;
    std::optional<int> setting;
    int max_frames;
    FrameLayout expected;
  } cases[] = {
      {15, 48, true, 0, std::nullopt, kMaxFramesInFlight, {10, 6}},
      {2, 48, true, 0, std::nullopt, kMaxFramesInFlight, {2, 1}},
      {1, 48, true, 0, std::nullopt, kMaxFramesInFlight, {1, 1}},
      {64, 48, true, 0, std::nullopt, kMaxFramesInFlight, {16, 49}},
      {15, 3, true, 0, std::nullopt, kMaxFramesInFlight, {3, 13}},   // no more than frames
      {15, 48, true, 0, std::nullopt, 4, {4, 12}},                   // what fits the memory
      {15, 48, true, 0, 1, kMaxFramesInFlight, {1, 15}},             // the setting's count
      {15, 48, true, 4, std::nullopt, kMaxFramesInFlight, {3, 4}},   // --threads 4
      {15, 48, false, 0, std::nullopt, kMaxFramesInFlight, {1, 0}},  // one render at a time
      {15, 1, true, 0, std::nullopt, kMaxFramesInFlight, {1, 0}},
  };
  for (const auto& c : cases) {
    const FrameLayout layout =
        SequenceLayout(c.cores, c.frames, c.threaded, c.requested, c.setting, c.max_frames);
    EXPECT_EQ(layout.frames, c.expected.frames) << c.cores << " cores, " << c.frames << " frames";
    EXPECT_EQ(layout.threads, c.expected.threads) << c.cores << " cores, " << c.frames;
  }
}

TEST(TransitionLibrary, ScenesRenderOnSeveralThreadsAtOnceAsOnOne) {
  const Pictures pictures = MakePictures(8);
  const Scene scene(TheEffect(), Request(pictures));
  constexpr int kThreads = 4;
  std::vector<imaging::RgbaImage> alone;
  for (int t = 0; t < kThreads; ++t) {
    Frame frame;
    // The completions are 20, 35, 50 and 65 percent, so a result that lands in another thread's
    // place is noticed.
    frame.completion = PF_Fixed((20 + 15 * t) * 65536);
    // The reference renders use one thread each; the concurrent ones keep the default, so the
    // output must not depend on the thread count either.
    frame.threads = 1;
    alone.push_back(scene.Render(frame));
  }
  // Sized beforehand: each thread assigns to its own element, and nothing reallocates under the
  // others.
  std::vector<imaging::RgbaImage> together(kThreads);
  {
    // A jthread joins when destroyed, so the end of this block waits for the renders before their
    // results are compared.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run; the const scene
      // is shared by reference.
      threads.emplace_back([&, t] {
        Frame frame;
        frame.completion = PF_Fixed((20 + 15 * t) * 65536);
        together[size_t(t)] = scene.Render(frame);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(together[size_t(t)].samples, alone[size_t(t)].samples);
}

TEST(TransitionLibrary, ReadPicturesGivesEveryFileInOrderAndTheFirstFailure) {
  const TempFolder folder;
  const std::filesystem::path eight = folder.path() / "eight.png";
  const std::filesystem::path sixteen = folder.path() / "sixteen.png";
  transition::WritePicture(eight, Pattern(19, 7, 8, 3), false);
  transition::WritePicture(sixteen, Pattern(5, 11, 16, 4), false);
  // The files differ in size and depth, and one comes twice, so swapped or merged results would
  // show.
  const std::vector<std::filesystem::path> files = {sixteen, eight, sixteen};
  const std::vector<imaging::RgbaImage> pictures = ReadPictures(files);
  ASSERT_EQ(pictures.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(pictures[i].samples, ReadPicture(files[i]).samples) << i;
  }

  // Two files are missing, with a good one between them; the error must name the earlier in the
  // list, whichever read fails first.
  const std::vector<std::filesystem::path> failing = {eight, folder.path() / "first-missing.png",
                                                      sixteen, folder.path() / "second.png"};
  try {
    ReadPictures(failing);
    FAIL() << "read pictures that are not there";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::kFailure);
    EXPECT_THAT(error.what(), HasSubstr("first-missing.png"));
  }
}

// The jobs run at once (the first waits for the second to have failed), every one ends before
// the call returns, and the failure thrown is the first in the jobs' order, not in time.
TEST(RunTogether, EndsEveryJobThenThrowsTheFirstFailureInOrder) {
  std::atomic<bool> second_failed = false;
  std::atomic<int> ended = 0;
  const std::vector<std::function<void()>> jobs = {
      [&] {
        // The wait is bounded, so jobs run one after another make the test fail after 10 seconds
        // instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!second_failed && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
        // Counted before the throw, which would skip anything after it.
        ++ended;
        throw std::runtime_error(second_failed ? "first" : "the jobs did not run at once");
      },
      [&] {
        ++ended;
        second_failed = true;
        throw std::runtime_error("second");
      },
      [&] {
        // This job outlasts the failures of the other two, so the count of 3 below holds only if
        // the call waited for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
      }};
  try {
    detail::RunTogether(jobs);
    FAIL() << "no failure thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  EXPECT_EQ(ended, 3);
  std::atomic<int> runs = 0;
  // Four copies of one function share the counter through the captured reference.
  detail::RunTogether(std::vector<std::function<void()>>(4, [&runs] { ++runs; }));
  EXPECT_EQ(runs, 4) << "jobs without failure";
}

}  // namespace
