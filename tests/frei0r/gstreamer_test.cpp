// The plug-ins in GStreamer, whose frei0r elements take three-input mixers too:
// frei0r-mixer-lumivane3 mixes two PNG pictures over a third as the gradient, and
// frei0r-mixer-lumivane mixes two over a generator; each frame must equal the lumivane tool's
// render byte for byte. pngdec gives 8-bit RGBA pictures as they are in the file (the caps
// insist on RGBA, so no conversion can slip in) and pngenc writes them back unchanged.
//
// gst-launch-1.0 is looked for on PATH. Without it the tests are skipped, or fail when CI=true.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_process.h"
#include "imaging/imaging.h"
#include "temp_folder.h"

namespace {

using client::Finished;
using client::Pattern;
using client::RunProgram;
using imaging::RgbaImage;

struct GstRun {
  std::string name;
  std::string element;
  std::vector<std::string> properties;
  std::vector<std::string> tool_options;
};

void PrintTo(const GstRun& run, std::ostream* out) {
  *out << run.name;
}

const GstRun kRuns[] = {
    {"three_inputs", "frei0r-mixer-lumivane3", {"completion=0.5"}, {"-c", "50"}},
    {"three_inputs_shaped",
     "frei0r-mixer-lumivane3",
     {"completion=0.3", "invert=true", "equalize=true", "levels=0.1,0.9", "softness=1",
      "high-quality=false"},
     {"-c", "30", "--gradient-invert", "--gradient-equalize", "--gradient-levels", "0.1,0.9", "-s",
      "20", "--quality", "standard"}},
    {"two_inputs",
     "frei0r-mixer-lumivane",
     {"completion=0.7", "gradient=radial:0.2,0.4"},
     {"-c", "70", "--gradient-gen", "radial:0.2,0.4"}},
};

class GstMix : public testing::TestWithParam<GstRun> {
 protected:
  std::string File(const std::string& name) const { return (folder_.path() / name).string(); }
  // A still picture into the mixer's pad.
  std::vector<std::string> Source(const std::string& file, int pad) const {
    return {"filesrc",
            "location=" + File(file),
            "!",
            "pngdec",
            "!",
            "video/x-raw,format=RGBA",
            "!",
            "imagefreeze",
            "num-buffers=1",
            "!",
            "m.sink_" + std::to_string(pad)};
  }
  TempFolder folder_;
};

TEST_P(GstMix, FrameEqualsTheToolsRender) {
  REQUIRE_PROGRAM(gst, "gst-launch-1.0");
  const GstRun& run = GetParam();
  const bool three = run.element == "frei0r-mixer-lumivane3";
  const RgbaImage a = Pattern(48, 32, 11);
  const RgbaImage b = Pattern(48, 32, 12);
  imaging::WritePng(File("a.png"), a, false);
  imaging::WritePng(File("b.png"), b, false);
  imaging::WritePng(File("g.png"), Pattern(48, 32, 13), false);

  std::vector<std::string> command = {gst->string(), "-q", run.element, "name=m"};
  command.insert(command.end(), run.properties.begin(), run.properties.end());
  for (const char* part : {"!", "pngenc", "!", "filesink"}) command.push_back(part);
  command.push_back("location=" + File("gst.png"));
  for (int pad = 0; pad < (three ? 3 : 2); ++pad) {
    const std::vector<std::string> source = Source(pad == 0   ? "a.png"
                                                   : pad == 1 ? "b.png"
                                                              : "g.png",
                                                   pad);
    command.insert(command.end(), source.begin(), source.end());
  }
  // A registry of this test's own, so that the elements come from this build's plug-ins.
  const Finished mixed =
      RunProgram(command, folder_.path(),
                 {"FREI0R_PATH=" + std::string(LUMIVANE_FREI0R_DIR),
                  "GST_REGISTRY=" + File("registry.bin"), "GST_PLUGIN_FEATURE_RANK="});
  ASSERT_EQ(mixed.exit_code, 0) << mixed.err;

  std::vector<std::string> render = {
      LUMIVANE_TOOL_PATH, "render", "-i",          File("a.png"), "--reveal",
      File("b.png"),      "-o",     File("t.png"), "-q"};
  if (three) {
    render.push_back("--gradient");
    render.push_back(File("g.png"));
  }
  render.insert(render.end(), run.tool_options.begin(), run.tool_options.end());
  const Finished rendered = RunProgram(render, folder_.path());
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  const RgbaImage expected = imaging::ReadPng(File("t.png"));
  EXPECT_NE(expected.samples, a.samples);
  EXPECT_NE(expected.samples, b.samples);
  EXPECT_EQ(imaging::ReadPng(File("gst.png")).samples, expected.samples);
}

INSTANTIATE_TEST_SUITE_P(Runs, GstMix, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<GstRun>& run) { return run.param.name; });

}  // namespace
