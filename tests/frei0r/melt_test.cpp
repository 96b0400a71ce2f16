// The frei0r plug-in in a real client: melt mixes two PNG stills with frei0r.lumivane,
// "Completion" keyframed from 0 to 1 over the mix, and writes PNG frames, which must equal the
// lumivane tool's renders of the same pictures and settings byte for byte. MLT passes 8-bit RGBA
// pictures from its pixbuf producer to the plug-in and on to the PNG encoder unchanged when the
// profile has the pictures' size and the consumer asks for rgba, so the comparison is exact.
//
// melt is looked for on PATH. Without it the tests are skipped, or fail when CI=true.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client_process.h"
#include "imaging/imaging.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using client::Finished;
using client::Pattern;
using client::RunProgram;
using imaging::RgbaImage;
using testing::HasSubstr;

// Two 8-frame stills mixed over their last and first 5 frames: 11 frames, of which frames 4 to
// 8 are the mix at "Completion" 0, 25, 50, 75 and 100 %.
constexpr int kFrames = 11;
constexpr int kFirstMixFrame = 4;
constexpr int kMixFrames = 5;

struct MeltRun {
  std::string name;
  int32_t width;
  int32_t height;
  std::vector<std::string> properties;  // the mixer's, besides completion; GRADIENT_FILE stands
                                        // for the test's gradient picture
  std::vector<std::string> tool_options;
  std::vector<std::string> environment;
  bool first_input_only;  // the plug-in cannot render: the mix shows the first input
  std::string message;    // on melt's stderr
};

void PrintTo(const MeltRun& run, std::ostream* out) {
  *out << run.name;
}

const MeltRun kRuns[] = {
    {"linear_defaults",
     64,
     48,
     {"gradient=linear:0"},
     {"--gradient-gen", "linear:0"},
     {},
     false,
     ""},
    {"noise_shaped_sliders_standard",
     48,
     32,
     {"gradient=noise:7,3", "invert=1", "equalize=1", "levels=0.05,0.95,1.3", "softness=0.6",
      "displacement=0.8", "high_quality=0"},
     {"--gradient-gen", "noise:7,3", "--gradient-invert", "--gradient-equalize",
      "--gradient-levels", "0.05,0.95,1.3", "-s", "14", "-d", "40", "--quality", "standard"},
     {},
     false,
     ""},
    // Not a multiple of 8, which frei0r asks for and MLT does not enforce.
    {"radial_odd_size",
     37,
     23,
     {"gradient=radial:0.3,0.7", "displacement=2"},
     {"--gradient-gen", "radial:0.3,0.7", "-d", "100"},
     {},
     false,
     ""},
    {"gradient_file_filled",
     40,
     24,
     {"gradient=GRADIENT_FILE", "fit=fill"},
     {"--gradient", "GRADIENT_FILE", "--gradient-fit", "fill"},
     {},
     false,
     ""},
    {"missing_gradient_file",
     32,
     16,
     {"gradient=/nonexistent/wipe.png"},
     {},
     {},
     true,
     "/nonexistent/wipe.png"},
    {"missing_module",
     32,
     16,
     {},
     {},
     {"LUMIVANE_MODULE=/nonexistent/liblumivane.so"},
     true,
     "cannot load the effect module"},
};

class MeltMix : public testing::TestWithParam<MeltRun> {
 protected:
  fs::path File(const std::string& name) const { return folder_.path() / name; }
  std::vector<std::string> Substituted(std::vector<std::string> texts) const {
    for (std::string& text : texts) {
      const size_t at = text.find("GRADIENT_FILE");
      if (at != std::string::npos) text.replace(at, 13, File("gradient.png").string());
    }
    return texts;
  }
  void WriteProfile(int32_t width, int32_t height) const {
    // Square pixels at the pictures' size: MLT neither scales nor converts them.
    std::ofstream profile(File("profile"));
    profile << "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << width
            << "\nheight=" << height
            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
            << "display_aspect_num=" << width << "\ndisplay_aspect_den=" << height
            << "\ncolorspace=709\n";
  }
  TempFolder folder_;
};

TEST_P(MeltMix, FramesEqualTheToolsRenders) {
  REQUIRE_PROGRAM(melt, "melt");
  const MeltRun& run = GetParam();
  const RgbaImage a = Pattern(run.width, run.height, 1);
  const RgbaImage b = Pattern(run.width, run.height, 2);
  imaging::WritePng(File("a.png"), a, false);
  imaging::WritePng(File("b.png"), b, false);
  imaging::WritePng(File("gradient.png"), imaging::RadialGradient(30, 50, 0.4, 0.4, 16), false);
  WriteProfile(run.width, run.height);
  fs::create_directory(File("melt"));

  std::vector<std::string> command = {melt->string(),
                                      "-profile",
                                      File("profile").string(),
                                      "pixbuf:" + File("a.png").string(),
                                      "out=7",
                                      "pixbuf:" + File("b.png").string(),
                                      "out=7",
                                      "-mix",
                                      std::to_string(kMixFrames),
                                      "-mixer",
                                      "frei0r.lumivane",
                                      "completion=0=0;4=1"};
  for (const std::string& property : Substituted(run.properties)) command.push_back(property);
  for (const std::string& option :
       {std::string("-consumer"), "avformat:" + File("melt/f_%04d.png").string(),
        std::string("vcodec=png"), std::string("pix_fmt=rgba")}) {
    command.push_back(option);
  }
  std::vector<std::string> environment = run.environment;
  environment.push_back("FREI0R_PATH=" + std::string(LUMIVANE_FREI0R_DIR));
  const Finished melted = RunProgram(command, folder_.path(), environment);
  ASSERT_EQ(melted.exit_code, 0) << melted.err;
  ASSERT_EQ(TempFolder::EntriesOf(File("melt")).size(), size_t(kFrames));
  if (!run.message.empty()) {
    EXPECT_THAT(melted.err, HasSubstr(run.message));
  }

  std::vector<RgbaImage> expected;
  if (run.first_input_only) {
    expected.assign(kMixFrames, a);
  } else {
    // The tool's sequence of 5 frames runs "Completion" 0, 25, 50, 75, 100 %, as melt's key
    // frames do.
    fs::create_directory(File("tool"));
    std::vector<std::string> render = {LUMIVANE_TOOL_PATH,
                                       "render",
                                       "-i",
                                       File("a.png").string(),
                                       "--reveal",
                                       File("b.png").string(),
                                       "-n",
                                       std::to_string(kMixFrames),
                                       "-o",
                                       File("tool/t_%d.png").string(),
                                       "-q"};
    for (const std::string& option : Substituted(run.tool_options)) render.push_back(option);
    const Finished rendered = RunProgram(render, folder_.path());
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    for (int i = 1; i <= kMixFrames; ++i) {
      expected.push_back(imaging::ReadPng(File("tool/t_" + std::to_string(i) + ".png")));
    }
    // The mix is the plug-in's: its middle frame is neither input.
    EXPECT_NE(expected[2].samples, a.samples);
    EXPECT_NE(expected[2].samples, b.samples);
  }
  auto melt_frame = [&](int number) {
    char name[32];
    std::snprintf(name, sizeof name, "melt/f_%04d.png", number);
    return imaging::ReadPng(File(name));
  };
  for (int number = 1; number <= kFrames; ++number) {
    SCOPED_TRACE("melt frame " + std::to_string(number));
    const RgbaImage frame = melt_frame(number);
    ASSERT_EQ(frame.width, run.width);
    ASSERT_EQ(frame.height, run.height);
    ASSERT_EQ(frame.bits, 8);
    const int mix = number - kFirstMixFrame;
    const RgbaImage& wanted = mix < 0 ? a : (mix < kMixFrames ? expected[size_t(mix)] : b);
    EXPECT_EQ(frame.samples, wanted.samples);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, MeltMix, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<MeltRun>& run) { return run.param.name; });

TEST(MeltQuery, ListsEveryParameterWithItsExplanation) {
  REQUIRE_PROGRAM(melt, "melt");
  TempFolder folder;
  const Finished query =
      RunProgram({melt->string(), "-query", "transition=frei0r.lumivane"}, folder.path(),
                 {"FREI0R_PATH=" + std::string(LUMIVANE_FREI0R_DIR)});
  ASSERT_EQ(query.exit_code, 0) << query.err;
  EXPECT_THAT(query.out, HasSubstr("identifier: frei0r.lumivane"));
  EXPECT_THAT(query.out, HasSubstr("type: transition"));
  for (const char* title : {"completion", "softness", "displacement", "high_quality", "gradient",
                            "invert", "fit", "equalize", "levels"}) {
    EXPECT_THAT(query.out, HasSubstr(std::string("title: ") + title));
  }
  // The defaults are the module's: "Softness" 10 of 5..20, "Displacement Amount" 25 of 0..50.
  EXPECT_THAT(query.out, HasSubstr("default: 0.333333"));
  EXPECT_THAT(query.out, HasSubstr("default: 0.5"));
  EXPECT_THAT(query.out, HasSubstr("default: \"linear:0\""));
  EXPECT_THAT(query.out, HasSubstr("description: \"Width of the soft edge"));
}

}  // namespace
