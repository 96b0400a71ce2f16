// Module: loading, registration and the commands, through the test effect (test_effect/), built
// as a good module and as broken ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "../tool/temp_folder.h"
#include "host/reference_host.h"

namespace {

using refhost::Depth;
using refhost::HostError;
using refhost::HostImage;
using refhost::LayerSource;
using refhost::Module;
using refhost::RenderJob;

// Parameter indices of the test effect.
constexpr int32_t kMode = 1, kSource = 2, kExtra = 3, kAmount = 4;
// The numbers follow from the order, and JobFor sends them as the value of the Mode slider, so
// inserting or moving an entry makes the tests ask the effect for a different behaviour.
enum Mode {
  kCopySource = 0,
  kLeakSuite,
  kLeakCheckout,
  kLeakWorld,
  kProgressLoop,
  kIterateSource,
  kReport,
  kThrow,
  kWorldSuite
};

// A successful load gives the placeholder "(loaded)" instead of an empty string, so a test looking
// for an error text fails and prints what happened. The module itself is dropped again at once.
std::string LoadError(const std::filesystem::path& file) {
  try {
    Module::Load(file);
  } catch (const HostError& error) {
    return error.what();
  }
  return "(loaded)";
}

// Red rises with v and green falls, while blue holds the column, so shifted or swapped pixels show
// up. At (2, 1) with seed 0, v is 14 + 13 = 27: 8 bits give red 27, green 228, blue 2, and 16 bits
// give red 3456, green 29312, blue 2. The largest v, 255, becomes 32640 and stays within the
// 16-bit full value of 32768.
HostImage Pattern(int32_t w, int32_t h, Depth depth, int seed = 0) {
  HostImage image = HostImage::Make(w, h, depth);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int v = (x * 7 + y * 13 + seed) % 256;
      if (depth == Depth::k8) {
        image.Row8(y)[x] = PF_Pixel{255, uint8_t(v), uint8_t(255 - v), uint8_t(x)};
      } else {
        image.Row16(y)[x] =
            PF_Pixel16{32768, uint16_t(v * 128), uint16_t(32768 - v * 128), uint16_t(x)};
      }
    }
  }
  return image;
}

// The job keeps only a pointer to the input, so the image must outlive every render of the job.
// Slider values are 16.16 fixed point: mode 5 is stored as 5 * 65536 = 327680.
RenderJob JobFor(const HostImage& input, int mode) {
  RenderJob job;
  job.input = &input;
  job.settings.depth = input.depth;
  job.sliders[kMode] = mode << 16;
  return job;
}

// Reads the output's bytes as a row of 32-bit integers, which is how the kReport mode hands back
// what it was given. The copy avoids reading pixel storage through a pointer of another type. Slot
// 11 ends at byte 48, so the output must be at least that large.
int32_t Word(const HostImage& image, int slot) {
  int32_t value;
  std::memcpy(&value, image.pixels.data() + 4 * slot, sizeof value);
  return value;
}

// One loaded module serves all tests of this fixture, so each test must leave it without
// outstanding suites; two of them check that at their end. The test that leaks a suite on purpose
// loads a module of its own for this reason.
class ModuleTest : public ::testing::Test {
 protected:
  // release() hands ownership to the raw static pointer, so the delete in TearDownTestSuite is
  // what unloads the module.
  static void SetUpTestSuite() { module_ = Module::Load(TEST_EFFECT_MODULE).release(); }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  static Module* module_;
};
Module* ModuleTest::module_ = nullptr;

TEST_F(ModuleTest, KnowsWhatTheModuleRegisteredAndDeclared) {
  const Module& m = *module_;
  EXPECT_EQ(m.pipl().entry_point_x64, "TestEffectMain");  // not the usual "MainEntry"
  EXPECT_EQ(m.registration().name, "Host Test Effect");
  EXPECT_EQ(m.registration().match_name, "HostTestEffect");
  EXPECT_EQ(m.registration().category, "Test Effects");
  EXPECT_EQ(m.registration().reserved_info, 8);
  EXPECT_EQ(m.version(), PF_VERSION(2, 3, 0, PF_Stage_RELEASE, 4));
  EXPECT_TRUE(m.deep_color_aware());
  EXPECT_TRUE(m.threaded());

  const auto& params = m.params();
  // Asserted rather than expected, because the lines below index up to params[3] and must not run
  // on a shorter list.
  ASSERT_EQ(params.size(), 4u);
  // The list counts from 0 but the parameter indices from 1, so params[0] is the parameter with
  // index 1.
  EXPECT_EQ(params[0].index, kMode);
  EXPECT_EQ(params[0].name, "Mode");
  EXPECT_EQ(params[0].type, PF_Param_FIX_SLIDER);
  EXPECT_EQ(params[0].slider.valid_max, 20 << 16);
  EXPECT_EQ(params[1].name, "Source");
  EXPECT_EQ(params[1].type, PF_Param_LAYER);
  EXPECT_EQ(params[1].layer_default, PF_LayerDefault_MYSELF);
  EXPECT_EQ(params[2].layer_default, PF_LayerDefault_NONE);
  EXPECT_EQ(params[3].slider.valid_min, -(10 << 16));
  EXPECT_EQ(params[3].slider.dephault, 1 << 16);
  EXPECT_EQ(params[3].id, 4);

  EXPECT_EQ(module_->About(), "Host Test Effect\nline two, v2\n\nend");
}

TEST_F(ModuleTest, RendersTheChosenLayerScaledToTheOutput) {
  const HostImage input = Pattern(12, 8, Depth::k8);
  RenderJob job = JobFor(input, kCopySource);
  refhost::RenderOutcome out = module_->Render(job);  // Source defaults to the effect's own layer
  ASSERT_EQ(out.code, PF_Err_NONE);
  EXPECT_EQ(out.output.pixels, input.pixels);

  // Another picture of another size, filled into the output by the resampling copy.
  HostImage flat = HostImage::Make(3, 5, Depth::k8);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 3; ++x) flat.Row8(y)[x] = PF_Pixel{255, 10, 20, 30};
  }
  // Only a pointer to the picture is stored, so flat has to stay alive until Render returns. Being
  // one colour throughout, it must come out unchanged whatever weights the 3 x 5 to 12 x 8
  // resampling uses.
  job.layers[kSource] = LayerSource{LayerSource::Kind::kImage, &flat};
  out = module_->Render(job);
  ASSERT_EQ(out.code, PF_Err_NONE);
  // The output keeps the width of the input, not that of the chosen layer.
  ASSERT_EQ(out.output.width, 12);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(out.output.Row8(y)[x].green, 20);
  }
}

TEST_F(ModuleTest, PassesSettingsDefaultsAndDownsampledSizes) {
  const HostImage input = Pattern(40, 9, Depth::k8);
  const HostImage source = Pattern(13, 7, Depth::k8);
  RenderJob job = JobFor(input, kReport);
  job.layers[kSource] = LayerSource{LayerSource::Kind::kImage, &source};
  job.settings.high_quality = true;
  job.settings.downsample_x = {1, 3};
  job.settings.downsample_y = {1, 3};
  job.settings.pixel_aspect_ratio = {2, 1};
  const refhost::RenderOutcome out = module_->Render(job);
  ASSERT_EQ(out.code, PF_Err_NONE);
  EXPECT_EQ(out.output.width, 14);  // ceil(40 / 3)
  EXPECT_EQ(out.output.height, 3);
  EXPECT_EQ(Word(out.output, 0), 1 << 16);  // Amount: its default
  EXPECT_EQ(Word(out.output, 1), 5);        // Source 13 x 7 at a third: ceil, 5 x 3
  EXPECT_EQ(Word(out.output, 2), 3);
  EXPECT_EQ(Word(out.output, 3), 1);  // Extra defaults to no layer: null data
  EXPECT_EQ(Word(out.output, 11), 0);
  EXPECT_EQ(Word(out.output, 4), PF_Quality_HI);
  // Slots 5 and 6 carry the downsample fraction 1/3, slots 7 and 8 the pixel aspect ratio 2/1.
  // Both axes use the same fraction, so these slots cannot tell x from y.
  EXPECT_EQ(Word(out.output, 5), 1);
  EXPECT_EQ(Word(out.output, 6), 3);
  EXPECT_EQ(Word(out.output, 7), 2);
  EXPECT_EQ(Word(out.output, 8), 1);
  EXPECT_EQ(Word(out.output, 9), 14);  // the input world is downsampled too
  EXPECT_EQ(Word(out.output, 10), 3);

  job.sliders[kAmount] = -(10 << 16);  // the bottom of the valid range
  // With Extra set to the effect's own layer, slot 3 drops to 0 because there is data now, and
  // slot 11 gives the width of the downsampled input, ceil(40 / 3) = 14.
  job.layers[kExtra] = LayerSource{LayerSource::Kind::kMyself, nullptr};
  job.settings.high_quality = false;
  const refhost::RenderOutcome second = module_->Render(job);
  EXPECT_EQ(Word(second.output, 0), -(10 << 16));
  EXPECT_EQ(Word(second.output, 3), 0);
  EXPECT_EQ(Word(second.output, 11), 14);
  EXPECT_EQ(Word(second.output, 4), PF_Quality_STANDARD);
}

TEST_F(ModuleTest, RefusesJobsItCannotTake) {
  const HostImage input = Pattern(12, 8, Depth::k8);
  // Each case spoils one thing in a valid job; message is a fragment that must appear in the
  // error, not the whole text.
  struct Case {
    const char* what;
    std::function<void(RenderJob&)> change;
    const char* message;
  };
  HostImage broken = HostImage::Make(4, 4, Depth::k8);
  // One element short of what 4 x 4 pixels need, so the size and the stored data disagree.
  broken.pixels.pop_back();
  HostImage too_bright = HostImage::Make(2, 2, Depth::k16);
  // Full value at 16 bits is 32768, so this is the smallest value that must be refused. It sits in
  // the last pixel, which a check of only the first row or column would miss.
  too_bright.Row16(1)[1].blue = 32769;
  const std::vector<Case> cases = {
      {"slider above range", [](RenderJob& j) { j.sliders[kAmount] = (10 << 16) + 1; },
       "\"Amount\" is outside its valid range -10 to 10"},
      {"slider below range", [](RenderJob& j) { j.sliders[kMode] = -1; }, "\"Mode\""},
      {"unknown index", [](RenderJob& j) { j.sliders[9] = 0; }, "no parameter with index 9"},
      {"slider value for a layer", [](RenderJob& j) { j.sliders[kSource] = 0; }, "not a slider"},
      {"layer for a slider", [](RenderJob& j) { j.layers[kAmount] = LayerSource{}; },
       "not a layer"},
      {"layer without its image",
       [](RenderJob& j) {
         j.layers[kSource] = LayerSource{LayerSource::Kind::kImage, nullptr};
       },
       "has no image"},
      {"layer of the wrong size",
       [&](RenderJob& j) {
         j.layers[kSource] = LayerSource{LayerSource::Kind::kImage, &broken};
       },
       "bytes"},
      {"16-bit channel above 32768",
       [&](RenderJob& j) {
         j.layers[kSource] = LayerSource{LayerSource::Kind::kImage, &too_bright};
       },
       "32769"},
      {"no input", [](RenderJob& j) { j.input = nullptr; }, "no input"},
      {"upsampling",
       [](RenderJob& j) {
         j.settings.downsample_x = {2, 1};
       },
       "downsample"},
      {"zero downsample",
       [](RenderJob& j) {
         j.settings.downsample_y = {1, 0};
       },
       "downsample"},
      {"zero aspect",
       [](RenderJob& j) {
         j.settings.pixel_aspect_ratio = {0, 1};
       },
       "aspect"},
  };
  for (const Case& c : cases) {
    // A fresh job for every case keeps one bad setting from carrying over, so the refusal can only
    // come from this case's change.
    RenderJob job = JobFor(input, kCopySource);
    c.change(job);
    try {
      module_->Render(job);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
}

TEST_F(ModuleTest, ReportsWhatTheEffectLeavesBehind) {
  const HostImage input = Pattern(4, 4, Depth::k8);
  // Open checkouts, undisposed worlds and an exception in the effect all make Render throw a
  // HostError. A suite left acquired does not: that render succeeds, and the suite is counted in
  // OutstandingSuites.
  for (auto [mode, message] :
       {std::pair{kLeakCheckout, "checkout(s) open"},
        std::pair{kLeakWorld, "did not dispose 1 world"}, std::pair{kThrow, "exception"}}) {
    try {
      module_->Render(JobFor(input, mode));
      ADD_FAILURE() << "mode " << mode << " accepted";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  // The count must be level even after the renders that failed, since the module goes on to serve
  // other tests.
  EXPECT_TRUE(module_->OutstandingSuites().empty());
}

TEST_F(ModuleTest, WorldSuiteAndIterateThroughTheModule) {
  const HostImage input8 = Pattern(7, 5, Depth::k8);
  EXPECT_EQ(module_->Render(JobFor(input8, kWorldSuite)).code, PF_Err_NONE);

  for (Depth depth : {Depth::k8, Depth::k16}) {
    // The effect writes each pixel's x to red and y to green, so a wrong coordinate shows in the
    // result. Both sizes stay below 256 so that the coordinates fit an 8-bit channel.
    const HostImage input = Pattern(33, 70, depth, 3);
    RenderJob job = JobFor(input, kIterateSource);
    job.settings.threads = 1;
    const refhost::RenderOutcome one = module_->Render(job);
    job.settings.threads = 6;
    const refhost::RenderOutcome six = module_->Render(job);
    ASSERT_EQ(one.code, PF_Err_NONE);
    // Splitting the work over threads must not change a single byte.
    EXPECT_EQ(one.output.pixels, six.output.pixels);
    for (int32_t y = 0; y < 70; ++y) {
      for (int32_t x = 0; x < 33; ++x) {
        if (depth == Depth::k8) {
          ASSERT_EQ(one.output.Row8(y)[x].red, x);
          ASSERT_EQ(one.output.Row8(y)[x].green, y);
          ASSERT_EQ(one.output.Row8(y)[x].blue, input.Row8(y)[x].blue);
        } else {
          ASSERT_EQ(one.output.Row16(y)[x].red, x);
          ASSERT_EQ(one.output.Row16(y)[x].alpha, 32768);
        }
      }
    }
  }
  EXPECT_TRUE(module_->OutstandingSuites().empty());
}

TEST_F(ModuleTest, ProgressHookStopsTheRender) {
  const HostImage input = Pattern(4, 4, Depth::k8);
  RenderJob job = JobFor(input, kProgressLoop);
  std::vector<int64_t> seen;
  job.progress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 100);
    seen.push_back(done);
    // Returning false asks for a stop, which first happens at done = 10.
    return done < 10;
  };
  EXPECT_EQ(module_->Render(job).code, PF_Err_USER_STOPPED);
  EXPECT_EQ(seen.size(), 11u);  // 0..10; the hook is not asked again after it said stop

  job.progress = [](int64_t done, int64_t) -> bool {
    if (done == 3) throw std::runtime_error("hook failed");
    return true;
  };
  // A failure in the hook must reach the caller of Render as an exception, not turn into an error
  // code.
  EXPECT_THROW(module_->Render(job), std::runtime_error);
}

// Runs renders of the progress-loop mode on several threads at once and returns the most that
// were inside the effect at the same moment.
int MostConcurrentRenders(Module& module) {
  const HostImage input = Pattern(4, 4, Depth::k8);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      RenderJob job = JobFor(input, kProgressLoop);
      job.progress = [&](int64_t done, int64_t) {
        if (done == 0) {
          // fetch_add returns the count before the addition, so the 1 added here makes it include
          // this render.
          const int now = inside.fetch_add(1) + 1;
          int seen = most.load();
          // Raises the maximum without a lock. When another thread changes most first, the failed
          // exchange reloads seen: with now = 3, finding 2 tries again, while finding 4 ends the
          // loop.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
        }
        // Keeps the render inside the effect long enough for the others to arrive. Without the
        // pause, short renders could finish one after another and look serialised even where
        // overlap is allowed.
        if (done == 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The count drops while Render is still running, so a serialised module cannot let the
        // next render in before it. This relies on the effect reporting both 0 and 100.
        if (done == 100) inside.fetch_sub(1);
        return true;
      };
      EXPECT_EQ(module.Render(job).code, PF_Err_NONE);
    });
  }
  // The threads use this function's locals by reference, so all must finish before most is read
  // and the locals go away.
  for (std::thread& thread : threads) thread.join();
  return most.load();
}

TEST(ModuleLoad, SerialisesRendersOfAnEffectWithoutThreadedRendering) {
  const std::unique_ptr<Module> plain = Module::Load(TEST_EFFECT_PLAIN_MODULE);
  EXPECT_FALSE(plain->threaded());
  EXPECT_FALSE(plain->deep_color_aware());
  EXPECT_EQ(MostConcurrentRenders(*plain), 1);

  const HostImage input = Pattern(4, 4, Depth::k16);
  try {
    plain->Render(JobFor(input, kCopySource));
    ADD_FAILURE() << "16 bits accepted";
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("deep-colour"), std::string::npos);
  }

  const std::unique_ptr<Module> threaded = Module::Load(TEST_EFFECT_MODULE);
  EXPECT_GT(MostConcurrentRenders(*threaded), 1);
}

TEST(ModuleLoad, ExplainsWhyAModuleCannotBeLoaded) {
  const std::filesystem::path text = std::filesystem::path(testing::TempDir()) / "not_a_module.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before a load
  // reads it.
  std::ofstream(text) << "hello\n";
  struct Case {
    std::filesystem::path file;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/effect.so", {"/nonexistent/effect.so", "no such file"}},
      {text, {"not an effect module", "not an ELF file"}},
      {TEST_EFFECT_NO_PIPL_MODULE, {"not an effect module", "no \".pipl\" section"}},
      {TEST_EFFECT_MISSING_ENTRY_MODULE, {"entry point \"AbsentEntry\"", "does not export"}},
      {TEST_EFFECT_MISMATCH_MODULE,
       {"disagrees with the PiPL", "category \"Other Effects\" (PiPL: \"Test Effects\")"}},
  };
  for (const Case& c : cases) {
    const std::string error = LoadError(c.file);
    for (const std::string& message : c.messages) {
      EXPECT_NE(error.find(message), std::string::npos) << c.file << ": " << error;
    }
  }
  std::filesystem::remove(text);
}

// The working folder changed for one test and restored after it.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() {
    // An error while restoring the folder is dropped, because an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// A module named without a folder is the file of that name in the working folder, also when a
// library of the same name is already loaded or lies on the library path: dlopen would take
// that one instead, and run another file than the one whose PiPL was checked.
TEST(ModuleLoad, LoadsTheFileItCheckedAndOnlyARegularFile) {
  // Destruction runs in reverse order: the module goes first, then the working folder is restored,
  // and only then is the temporary folder's object destroyed.
  TempFolder folder;
  std::filesystem::copy_file(TEST_EFFECT_MODULE, folder.path() / "libc.so.6");
  // Opening a pipe for reading normally blocks until a writer appears, so the file type has to be
  // checked before any such open.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.so").c_str(), 0644), 0);
  const WorkingFolder inside(folder.path());
  const std::unique_ptr<Module> module = Module::Load("libc.so.6");
  // The C library has no effect parameters, so a filled list shows that the copied test effect was
  // loaded.
  EXPECT_FALSE(module->params().empty());
  EXPECT_NE(LoadError("pipe.so").find("not a regular file"), std::string::npos);  // no waiting
}

TEST(ModuleLoad, ReportsUnreleasedSuitesWhenUnloaded) {
  std::unique_ptr<Module> module = Module::Load(TEST_EFFECT_MODULE);
  const HostImage input = Pattern(4, 4, Depth::k8);
  EXPECT_EQ(module->Render(JobFor(input, kLeakSuite)).code, PF_Err_NONE);
  const auto outstanding = module->OutstandingSuites();
  // Entries are keyed by suite name and version and hold the number of acquisitions still open.
  // The assert protects the reads through begin() below.
  ASSERT_EQ(outstanding.size(), 1u);
  EXPECT_EQ(outstanding.begin()->first.first, "PF World Suite");
  EXPECT_EQ(outstanding.begin()->first.second, 2);
  EXPECT_EQ(outstanding.begin()->second, 1);
  // The report is written to stderr while the module is destroyed, so capturing must start before
  // the reset.
  testing::internal::CaptureStderr();
  module.reset();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("\"PF World Suite\" version 2: 1 acquisition(s) never released"),
            std::string::npos)
      << report;
}

TEST(HostBasics, DescribeErrorAndDownsampledLength) {
  EXPECT_EQ(refhost::DescribeError(516), "516 (PF_Err_BAD_CALLBACK_PARAM)");
  EXPECT_EQ(refhost::DescribeError(0), "0 (PF_Err_NONE)");
  EXPECT_EQ(refhost::DescribeError(5), "5 (PF_Err_USER_STOPPED)");
  // A code without a known name is given as the bare number.
  EXPECT_EQ(refhost::DescribeError(-3), "-3");
  EXPECT_EQ(refhost::DownsampledLength(1920, {1, 2}), 960);
  EXPECT_EQ(refhost::DownsampledLength(1921, {1, 2}), 961);
  EXPECT_EQ(refhost::DownsampledLength(10, {1, 3}), 4);
  EXPECT_EQ(refhost::DownsampledLength(1, {1, 4}), 1);
  // Rounding up by adding to the length first would overflow 32 bits here.
  EXPECT_EQ(refhost::DownsampledLength(INT32_MAX, {1, 1}), INT32_MAX);
  // The denominator is 2^31, beyond a signed 32-bit integer; 7 divided by it still rounds up to 1.
  EXPECT_EQ(refhost::DownsampledLength(7, {1, 0x80000000u}), 1);
  EXPECT_THROW(refhost::DownsampledLength(10, {3, 2}), HostError);
  EXPECT_EQ(Module::DefaultModulePath().filename(), "liblumivane.so");
  EXPECT_THROW(HostImage::Make(-1, 2, Depth::k8), HostError);
}

}  // namespace
