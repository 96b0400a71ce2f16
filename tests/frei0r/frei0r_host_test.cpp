// The built frei0r plug-ins driven as a host drives them: loaded with dlopen, called through
// their f0r_* functions, their frames compared byte for byte with the transition library's
// render of the same pictures and settings.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "transition/transition.h"

extern "C" {
#include <frei0r.h>
}

namespace {

using imaging::RgbaImage;
using testing::HasSubstr;
using transition::Layer;

// The functions of one loaded plug-in file.
class Plugin {
 public:
  // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_LOCAL keeps the
  // two plug-ins' equal f0r_* names out of the global scope, so each is used through its own
  // handle.
  explicit Plugin(const char* file) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    Resolve(init, "f0r_init");
    Resolve(plugin_info, "f0r_get_plugin_info");
    Resolve(param_info, "f0r_get_param_info");
    Resolve(construct, "f0r_construct");
    Resolve(destruct, "f0r_destruct");
    Resolve(set_param, "f0r_set_param_value");
    Resolve(get_param, "f0r_get_param_value");
    Resolve(update, "f0r_update");
    Resolve(update2, "f0r_update2");
    // frei0r wants f0r_init called before the plug-in is used, so it runs once here, after the
    // functions have been found.
    init();
  }
  // Unloading leaves the function pointers dangling, so the instances of a plug-in must be gone
  // before it is.
  ~Plugin() { dlclose(handle_); }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The index of the parameter of that name, or -1.
  int Index(const std::string& name) const {
    // The parameters are looked up by name at each call because the two plug-ins number them
    // differently: "invert" is 5 in the two-input form and 4 in the other.
    f0r_plugin_info_t info{};
    plugin_info(&info);
    for (int i = 0; i < info.num_params; ++i) {
      f0r_param_info_t param{};
      param_info(&param, i);
      if (name == param.name) return i;
    }
    return -1;
  }

  // The types come from the frei0r header, so a call with the wrong arguments does not compile.
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_get_plugin_info) plugin_info = nullptr;
  decltype(&f0r_get_param_info) param_info = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) set_param = nullptr;
  decltype(&f0r_get_param_value) get_param = nullptr;
  decltype(&f0r_update) update = nullptr;
  decltype(&f0r_update2) update2 = nullptr;

 private:
  // Function is deduced from the member passed in, which gives the untyped address from dlsym its
  // right signature. A missing function throws with its name, so a null pointer is not called
  // later.
  template <typename Function>
  void Resolve(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    if (function == nullptr) throw std::runtime_error(std::string("missing ") + name);
  }
  void* handle_;
};

// A frame buffer in frei0r's layout: RGBA bytes, rows packed, 16-byte aligned as frei0r asks.
struct Frame {
  // One 32-bit element holds one pixel. The sizes are widened before they are multiplied, so the
  // product is not limited to 32 bits.
  Frame(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {}
  // The picture keeps 8-bit values in 16-bit samples, so they are narrowed one by one and not
  // copied as a block. Picture() does the reverse.
  explicit Frame(const RgbaImage& picture) : Frame(picture.width, picture.height) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels.data());
    for (size_t i = 0; i < picture.samples.size(); ++i) bytes[i] = uint8_t(picture.samples[i]);
  }
  RgbaImage Picture() const {
    RgbaImage picture = RgbaImage::Make(width, height, 8);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = bytes[i];
    return picture;
  }
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;
};

// One instance, destructed with the object.
class Instance {
 public:
  // Only a reference to the plug-in is kept, so the plug-in must outlive the instance. The handle
  // may be null when the plug-in refuses the size.
  Instance(const Plugin& plugin, int32_t width, int32_t height)
      : plugin_(plugin), handle_(plugin.construct(unsigned(width), unsigned(height))) {}
  ~Instance() {
    if (handle_ != nullptr) plugin_.destruct(handle_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t handle() const { return handle_; }
  // frei0r passes a parameter by address. Numbers and booleans are both sent as a double, with a
  // boolean given as 0.0 or 1.0.
  void Set(const std::string& name, double value) {
    plugin_.set_param(handle_, &value, Index(name));
  }
  // For a string, frei0r expects the address of a char pointer and not the characters themselves.
  // The text lives only as long as the caller's string, so the plug-in has to copy it during the
  // call.
  void Set(const std::string& name, const std::string& text) {
    const char* value = text.c_str();
    plugin_.set_param(handle_, &value, Index(name));
  }
  // The -1.0 remains if the plug-in writes nothing, which tells an ignored request from a real
  // value in 0..1.
  double GetNumber(const std::string& name) const {
    double value = -1.0;
    plugin_.get_param(handle_, &value, Index(name));
    return value;
  }
  // The text is copied into a std::string at once, so the result stays valid when the parameter is
  // set again.
  std::string GetText(const std::string& name) const {
    char* value = nullptr;
    plugin_.get_param(handle_, &value, Index(name));
    return value != nullptr ? value : "(null)";
  }
  // Renders into a fresh frame the size of the first input. The two-input form is called with a
  // null third input.
  Frame Mix(const Frame& first, const Frame& second, const Frame* third = nullptr) const {
    Frame out(first.width, first.height);
    plugin_.update2(handle_, 0.0, first.pixels.data(), second.pixels.data(),
                    third != nullptr ? third->pixels.data() : nullptr, out.pixels.data());
    return out;
  }

 private:
  // An unknown name fails the test but does not stop it, and the call goes on with index -1.
  int Index(const std::string& name) const {
    const int index = plugin_.Index(name);
    EXPECT_GE(index, 0) << "no parameter " << name;
    return index;
  }
  const Plugin& plugin_;
  f0r_instance_t handle_;
};

// Different seeds give different pictures, so an output that is the wrong input does not pass by
// chance. The alpha samples vary as well, so opaque pixels are not the only ones covered.
RgbaImage Pattern(int32_t width, int32_t height, uint32_t seed) {
  RgbaImage image = RgbaImage::Make(width, height, 8);
  uint32_t state = seed;
  for (uint16_t& sample : image.samples) {
    state = state * 1664525u + 1013904223u;
    sample = uint16_t((state >> 8) % 256u);
  }
  return image;
}

// The plug-in's settings of a frame and the slider values, as the module shows them, that they
// must become.
struct MixCase {
  // The first group holds what a host sends, with sliders on a 0..1 scale. The last three fields
  // hold the same settings in the module's units, which go to the library render.
  std::string name;
  double completion;
  double softness;
  double displacement;
  bool high_quality;
  std::string gradient;  // "FILE" stands for a PNG written by the test
  bool invert;
  std::string fit;
  bool equalize;
  std::string levels;
  double completion_percent;
  double softness_value;
  double displacement_value;
};

// The expected values follow two lines: softness is 5 + 15 * s and displacement is 50 * d. So
// softness 1/3 gives 10 and 0.2 gives 8, while displacement 0.4 gives 20. Softness 2.0 goes on to
// 35, but displacement 20.0 would be 1000 and stops at 500. Softness -3.0 would be -40 and becomes
// 5.
const std::vector<MixCase>& MixCases() {
  static const std::vector<MixCase> cases = {
      {"start", 0.0, 1.0 / 3.0, 0.5, true, "linear:0", false, "stretch", false, "", 0, 10, 25},
      {"quarter", 0.25, 0.0, 0.0, true, "linear:30", false, "stretch", false, "", 25, 5, 0},
      {"half_radial_standard", 0.5, 1.0, 1.0, false, "radial:0.3,0.6", false, "stretch", false, "",
       50, 20, 50},
      {"noise_shaped", 0.6, 0.2, 0.4, true, "noise:9,3", true, "stretch", true, "0.1,0.9,1.4", 60,
       8, 20},
      // Beyond 0..1 the line goes on, clamped to the valid range (5..100, 0..500, 0..100 %).
      {"beyond_the_slider", 0.7, 2.0, 20.0, true, "linear:90", false, "stretch", false, "", 70, 35,
       500},
      {"clamped_low", -0.5, -3.0, -1.0, true, "linear:0", false, "stretch", false, "", 0, 5, 0},
      {"clamped_high", 1.5, 0.5, 0.5, true, "linear:0", false, "stretch", false, "", 100, 12.5, 25},
      {"file_stretched", 0.4, 0.5, 0.5, true, "FILE", false, "stretch", false, "", 40, 12.5, 25},
      {"file_fitted_inverted", 0.55, 0.5, 0.5, true, "FILE", true, "fill", false, "", 55, 12.5, 25},
  };
  return cases;
}

class Frei0rHost : public testing::Test {
 protected:
  // The effect and both plug-ins are loaded once and shared by the tests, so a test must not leave
  // settings in them. What belongs to one case goes into an Instance.
  static void SetUpTestSuite() {
    effect_ = new transition::Effect();
    two_ = new Plugin(LUMIVANE_FREI0R_PLUGIN);
    three_ = new Plugin(LUMIVANE_FREI0R3_PLUGIN);
  }
  static void TearDownTestSuite() {
    delete three_;
    delete two_;
    delete effect_;
  }

  // The library's render of the case: what `lumivane render` gives for the same options.
  static RgbaImage Expected(const MixCase& c, const RgbaImage& a, const RgbaImage& b,
                            const Layer& gradient) {
    // The request points to the first picture instead of owning it, which is enough because the
    // frame is rendered before this function returns.
    transition::SceneRequest request;
    request.input = &a;
    request.reveal = Layer::Picture(b);
    request.gradient = gradient;
    request.shaping.invert = c.invert;
    request.shaping.equalize = c.equalize;
    // The result is used unchecked, so a case must name a valid fit.
    request.shaping.fit = *transition::ParseGradientFit(c.fit);
    if (!c.levels.empty()) {
      // Levels that do not parse make std::get throw, so a bad table entry stops the test instead
      // of being rendered with default levels.
      request.shaping.levels =
          std::get<transition::GradientLevels>(transition::ParseGradientLevels(c.levels));
    }
    request.options.sliders = {{"Softness", c.softness_value, "test"},
                               {"Displacement Amount", c.displacement_value, "test"}};
    request.options.quality =
        c.high_quality ? transition::Quality::kHigh : transition::Quality::kStandard;
    return transition::RenderFrame(*effect_, request, c.completion_percent);
  }

  // The gradient comes separately because "FILE" in the table must be replaced by the path of a
  // real picture. This serves the two-input form alone, as the other has no "gradient" or "fit"
  // parameter.
  static void Apply(Instance& instance, const MixCase& c, const std::string& gradient) {
    instance.Set("completion", c.completion);
    instance.Set("softness", c.softness);
    instance.Set("displacement", c.displacement);
    instance.Set("high_quality", c.high_quality ? 1.0 : 0.0);
    instance.Set("gradient", gradient);
    instance.Set("invert", c.invert ? 1.0 : 0.0);
    instance.Set("fit", c.fit);
    instance.Set("equalize", c.equalize ? 1.0 : 0.0);
    instance.Set("levels", c.levels);
  }

  static transition::Effect* effect_;
  static Plugin* two_;
  static Plugin* three_;
  // Unlike the shared objects above, this folder is new for each test.
  TempFolder folder_;
};

transition::Effect* Frei0rHost::effect_ = nullptr;
Plugin* Frei0rHost::two_ = nullptr;
Plugin* Frei0rHost::three_ = nullptr;

TEST_F(Frei0rHost, DescribesBothFormsAndEveryParameter) {
  // Both plug-ins go through the same checks. They differ in name, type and parameters: the
  // three-input form leaves out "gradient" and "fit", since its gradient arrives as a picture.
  for (Plugin* plugin : {two_, three_}) {
    f0r_plugin_info_t info{};
    plugin->plugin_info(&info);
    const bool three = plugin == three_;
    EXPECT_STREQ(info.name, three ? "lumivane3" : "lumivane");
    EXPECT_EQ(info.plugin_type, three ? F0R_PLUGIN_TYPE_MIXER3 : F0R_PLUGIN_TYPE_MIXER2);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_THAT(info.explanation, HasSubstr("brightness"));
    std::vector<std::string> names;
    // The names are gathered in index order and compared in that order, so moving a parameter
    // fails here. Hosts may address parameters by number, which makes the order part of the
    // interface.
    for (int i = 0; i < info.num_params; ++i) {
      f0r_param_info_t param{};
      plugin->param_info(&param, i);
      names.push_back(param.name);
      EXPECT_GT(std::strlen(param.explanation), 20u) << param.name;
    }
    using testing::ElementsAre;
    if (three) {
      EXPECT_THAT(names, ElementsAre("completion", "softness", "displacement", "high_quality",
                                     "invert", "equalize", "levels"));
    } else {
      EXPECT_THAT(names, ElementsAre("completion", "softness", "displacement", "high_quality",
                                     "gradient", "invert", "fit", "equalize", "levels"));
    }
  }
}

TEST_F(Frei0rHost, ParametersStartAtTheModuleDefaultsAndReadBackAsSet) {
  Instance instance(*two_, 16, 8);
  // Defaults: "Softness" 10 and "Displacement Amount" 25 on their displayed ranges.
  EXPECT_DOUBLE_EQ(instance.GetNumber("completion"), 0.0);
  // The defaults are the module's values taken back to the host's scale: (10 - 5) / 15 = 1/3 for
  // softness and 25 / 50 = 0.5 for displacement.
  EXPECT_DOUBLE_EQ(instance.GetNumber("softness"), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(instance.GetNumber("displacement"), 0.5);
  EXPECT_EQ(instance.GetNumber("high_quality"), 1.0);
  EXPECT_EQ(instance.GetText("gradient"), "linear:0");
  EXPECT_EQ(instance.GetText("fit"), "stretch");
  EXPECT_EQ(instance.GetText("levels"), "");

  instance.Set("completion", 0.75);
  instance.Set("completion", std::numeric_limits<double>::quiet_NaN());  // ignored
  EXPECT_EQ(instance.GetNumber("completion"), 0.75);
  instance.Set("invert", 0.7);  // a boolean is true from 0.5 up
  EXPECT_EQ(instance.GetNumber("invert"), 1.0);
  // The plug-in keeps its own copy of a string: the host's buffer may go away.
  std::string text = "noise:12,5";
  // The plug-in is called directly, because the test needs to keep hold of the buffer it passed.
  // Overwriting the text with the same length changes it in place, so a plug-in that had kept the
  // pointer would now read only x characters.
  const char* pointer = text.c_str();
  two_->set_param(instance.handle(), &pointer, two_->Index("gradient"));
  text.assign(text.size(), 'x');
  EXPECT_EQ(instance.GetText("gradient"), "noise:12,5");
}

TEST_F(Frei0rHost, FramesEqualTheLibraryRenderOfTheSameSettings) {
  const RgbaImage a = Pattern(48, 32, 1);
  const RgbaImage b = Pattern(48, 32, 2);
  // A gradient file of another size and aspect, stretched or fitted to the frame.
  const RgbaImage gradient_file = imaging::LinearGradient(20, 30, 45.0, 16);
  // The plug-in reads the gradient back from this file while the library gets the picture from
  // memory, so equal frames also show that nothing is lost on the way through the PNG.
  const std::string file = (folder_.path() / "gradient.png").string();
  imaging::WritePng(file, gradient_file, false);
  for (const MixCase& c : MixCases()) {
    SCOPED_TRACE(c.name);
    const bool from_file = c.gradient == "FILE";
    // The layer starts as the picture and is replaced for a generated gradient, where the library
    // parses the same text the plug-in is given.
    Layer layer = Layer::Picture(gradient_file);
    if (!from_file) {
      layer = Layer::Generated(
          std::get<transition::GradientGenerator>(transition::ParseGradientGenerator(c.gradient)));
    }
    // A new instance for each case keeps one case's settings from reaching the next.
    Instance instance(*two_, a.width, a.height);
    Apply(instance, c, from_file ? file : c.gradient);
    const RgbaImage frame = instance.Mix(Frame(a), Frame(b)).Picture();
    EXPECT_EQ(frame.samples, Expected(c, a, b, layer).samples);
    // At 0 percent the frame is also compared with the input itself, a check that does not rest on
    // the library. The "clamped_low" case gets here too, since its -0.5 becomes 0.
    if (c.completion_percent == 0) {
      EXPECT_EQ(frame.samples, a.samples);
    }
  }
}

TEST_F(Frei0rHost, ThreeInputFormTakesItsGradientFromTheThirdInput) {
  const RgbaImage a = Pattern(40, 24, 3);
  const RgbaImage b = Pattern(40, 24, 4);
  // The third input has the size of the other two, because f0r_update2 has no separate size for
  // it.
  const RgbaImage g = imaging::NoiseGradient(40, 24, 6.0, 9, 8);
  for (const bool shaped : {false, true}) {
    // The gradient text stays empty, as Expected takes the gradient from its layer argument and
    // does not read that field. One flag switches both invert and equalize.
    const MixCase c = {"third",   0.45,   0.5, 0.5, true, "", shaped,
                       "stretch", shaped, "",  45,  12.5, 25};
    // Apply cannot be used here, because it sets parameters this form lacks. High quality is left
    // at its default, which must be on to match the case.
    Instance instance(*three_, a.width, a.height);
    instance.Set("completion", c.completion);
    instance.Set("softness", c.softness);
    instance.Set("displacement", c.displacement);
    instance.Set("invert", shaped ? 1.0 : 0.0);
    instance.Set("equalize", shaped ? 1.0 : 0.0);
    const Frame third(g);
    EXPECT_EQ(instance.Mix(Frame(a), Frame(b), &third).Picture().samples,
              Expected(c, a, b, Layer::Picture(g)).samples)
        << "shaped " << shaped;
  }
}

TEST_F(Frei0rHost, InstancesOfManySizesRenderAtOnceFromManyThreads) {
  struct Job {
    int32_t width;
    int32_t height;
    MixCase settings;
    RgbaImage a, b, expected;
  };
  std::vector<Job> jobs;
  const int32_t sizes[][2] = {{64, 48}, {8, 8}, {37, 23}, {96, 16}};
  // Cases 1 to 4 are used, one for each size. Case 0 is left out because at 0 percent it merely
  // returns the first input, and the later "FILE" cases because that word is not a generator the
  // parser could read.
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Job job{sizes[i][0], sizes[i][1], MixCases()[1 + i % 4], {}, {}, {}};
    job.a = Pattern(job.width, job.height, uint32_t(10 + i));
    job.b = Pattern(job.width, job.height, uint32_t(20 + i));
    const auto generator = std::get<transition::GradientGenerator>(
        transition::ParseGradientGenerator(job.settings.gradient));
    // The expected frames are made before the threads start, so the threads only read the jobs and
    // need no lock for them.
    job.expected = Expected(job.settings, job.a, job.b, Layer::Generated(generator));
    jobs.push_back(std::move(job));
  }
  // Each thread builds its instances and renders a frame of every size, several times, while
  // the others do the same; one further instance is shared by all threads at once.
  Instance shared(*two_, jobs[0].width, jobs[0].height);
  Apply(shared, jobs[0].settings, jobs[0].settings.gradient);
  // Each thread writes to its own string, so no lock is needed, and the results are checked on the
  // main thread.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    // The thread's number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and must live until the join.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const Job& job : jobs) {
          Instance instance(*two_, job.width, job.height);
          Apply(instance, job.settings, job.settings.gradient);
          if (instance.Mix(Frame(job.a), Frame(job.b)).Picture().samples != job.expected.samples)
            failures[t] += job.settings.name + " ";
        }
        if (shared.Mix(Frame(jobs[0].a), Frame(jobs[0].b)).Picture().samples !=
            jobs[0].expected.samples)
          failures[t] += "shared ";
      }
    });
  }
  // All threads must end before the failures are read and before the shared instance is destroyed.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// A problem with the gradient is told once on stderr, however many frames show it, and every
// frame is then the first input; a good value afterwards renders again.
TEST_F(Frei0rHost, BadGradientSettingsPassTheFirstInputThroughWithOneMessage) {
  const RgbaImage a = Pattern(24, 16, 5);
  const RgbaImage b = Pattern(24, 16, 6);
  const std::string missing = (folder_.path() / "no such gradient.png").string();
  struct Bad {
    std::string parameter;
    std::string value;
    std::string message;
  };
  const Bad cases[] = {
      {"gradient", missing, "no such gradient.png"},
      {"gradient", "radial:0.5", "gradient \"radial:0.5\""},
      {"gradient", "", "the gradient parameter is empty"},
      {"fit", "squash", "fit \"squash\": use stretch, fit, fill or tile"},
      {"levels", "0.9,0.1", "levels \"0.9,0.1\""},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.parameter + "=" + bad.value);
    Instance instance(*two_, a.width, a.height);
    // Completion must be above 0, where a working render differs from the first input. At 0 the
    // check below would pass whether or not the bad setting was noticed.
    instance.Set("completion", 0.5);
    instance.Set(bad.parameter, bad.value);
    // Capture begins after the bad value is set, so the message has to come with the first frames
    // and not from the call that set the parameter.
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(instance.Mix(Frame(a), Frame(b)).Picture().samples, a.samples);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(bad.message));
    // One line break for three frames means one message, printed as a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // All three parameters are put back, so the same lines repair whichever one the case had
    // spoiled. The instance is the same, which shows that the error does not stick to it.
    instance.Set("gradient", "linear:0");
    instance.Set("fit", "stretch");
    instance.Set("levels", "");
    EXPECT_NE(instance.Mix(Frame(a), Frame(b)).Picture().samples, a.samples);
  }
}

TEST_F(Frei0rHost, MissingModuleIsToldOnceAndEveryFrameIsTheFirstInput) {
  const RgbaImage a = Pattern(16, 16, 7);
  const RgbaImage b = Pattern(16, 16, 8);
  // The variable is set after the plug-ins were loaded but before the instances are made, so the
  // module's path must not be fixed when a plug-in is loaded.
  ASSERT_EQ(setenv("LUMIVANE_MODULE", "/nonexistent/liblumivane.so", 1), 0);
  const Frame third(b);
  // Capture starts before the instances exist, because here the message may come as early as their
  // construction.
  testing::internal::CaptureStderr();
  {
    Instance two(*two_, a.width, a.height);
    Instance three(*three_, a.width, a.height);
    // The instance is still made without a module, so a host can go on and show the first input
    // instead of losing the whole effect.
    ASSERT_NE(two.handle(), nullptr);
    ASSERT_NE(three.handle(), nullptr);
    // At a completion of 0.5 a working render would not equal the first input, so equal frames
    // show that nothing was rendered.
    two.Set("completion", 0.5);
    three.Set("completion", 0.5);
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(two.Mix(Frame(a), Frame(b)).Picture().samples, a.samples);
      EXPECT_EQ(three.Mix(Frame(a), Frame(b), &third).Picture().samples, a.samples);
    }
    // Without a module the sliders' defaults cannot be known; they read as the middle.
    EXPECT_EQ(two.GetNumber("softness"), 0.5);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The setting belongs to the whole process, so it is removed before later tests make their
  // instances.
  unsetenv("LUMIVANE_MODULE");
  EXPECT_THAT(err, HasSubstr("cannot load the effect module"));
  EXPECT_THAT(err, HasSubstr("/nonexistent/liblumivane.so"));
  EXPECT_THAT(err, HasSubstr("every frame is the first input"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // one for each instance
}

TEST_F(Frei0rHost, HostMistakesNeverReachTheEffect) {
  const RgbaImage a = Pattern(16, 8, 9);
  testing::internal::CaptureStderr();
  // A refused size gives a null instance, the way frei0r reports failure, for a width of 0 and for
  // one of 70000.
  EXPECT_EQ(two_->construct(0, 8), nullptr);  // no frame has no pixels
  EXPECT_EQ(two_->construct(70000, 8), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot be rendered"));

  Instance instance(*two_, a.width, a.height);
  instance.Set("completion", 0.5);
  // f0r_update is not for mixers, and a missing second input leaves nothing to reveal.
  Frame out(a.width, a.height);
  // The temporary Frame lives until the end of the full statement, so its pixels are valid for the
  // whole call.
  two_->update(instance.handle(), 0.0, Frame(a).pixels.data(), out.pixels.data());
  EXPECT_EQ(out.Picture().samples, a.samples);
  Frame first(a);
  // The output still holds the first picture from the call before, so this shows that the missing
  // input brings in nothing else.
  two_->update2(instance.handle(), 0.0, first.pixels.data(), nullptr, nullptr, out.pixels.data());
  EXPECT_EQ(out.Picture().samples, a.samples);
  // The output may be the first input's own buffer.
  const RgbaImage b = Pattern(16, 8, 10);
  const Frame second(b);
  // The expected frame goes to a buffer of its own and must be made first, because the next call
  // overwrites the first input. A render that wrote pixels before it had finished reading them
  // would differ from it.
  const RgbaImage expected = instance.Mix(first, second).Picture();
  two_->update2(instance.handle(), 0.0, first.pixels.data(), second.pixels.data(), nullptr,
                first.pixels.data());
  EXPECT_EQ(first.Picture().samples, expected.samples);
  // Unknown indexes are ignored.
  double value = 0.5;
  two_->set_param(instance.handle(), &value, 99);
  two_->get_param(instance.handle(), &value, -1);
  // The structure is filled beforehand, so a name that is still "unchanged" shows the plug-in
  // wrote no name for an index it does not have.
  f0r_param_info_t info{"unchanged", 7, nullptr};
  two_->param_info(&info, 99);
  EXPECT_STREQ(info.name, "unchanged");
}

}  // namespace
