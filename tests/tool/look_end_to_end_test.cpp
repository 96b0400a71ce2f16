// The built lumivane binary with gradient shaping, the timing command, easing and presets.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transition/transition.h"
#include "imaging/imaging.h"
#include "temp_folder.h"
#include "tool_process.h"
#include "timing_map.h"

namespace {

using imaging::RgbaImage;
using testing::HasSubstr;

// Each test gets a fresh fixture and so a fresh temporary folder. Pictures go in through the
// imaging library, the built binary runs on their paths, and the results are read back as samples,
// so the comparisons are between decoded pixels and not PNG bytes.
class LookRun : public testing::Test {
 protected:
  // Nested names work too, and a pattern such as "whole/f%d.png" passes through unchanged for the
  // tool to expand.
  std::string File(const std::string& name) const { return (folder_.path() / name).string(); }
  void Write(const std::string& name, const RgbaImage& image) {
    imaging::WritePng(File(name), image, false);
  }
  RgbaImage Read(const std::string& name) const { return imaging::ReadPng(File(name)); }

  // Each element reaches the tool as one argument, so a value with a space, such as "displacement
  // amount=30", needs no quoting.
  Finished Run(const std::vector<std::string>& arguments) { return RunTool(arguments); }

  TempFolder folder_;
};

// A grey 8-bit gradient from its grey values, row by row.
RgbaImage Grey(int32_t width, int32_t height, const std::vector<uint16_t>& values) {
  // Samples lie four to a pixel, so grey value i fills samples 4i to 4i + 2 and alpha goes in 4i +
  // 3: value 5 lands in 20, 21 and 22. There must be no more values than pixels.
  RgbaImage image = RgbaImage::Make(width, height, 8);
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) image.samples[4 * i + c] = values[i];
    image.samples[4 * i + 3] = 255;
  }
  return image;
}

TEST_F(LookRun, TimingWritesTheMapOfTheGradientAsTheEffectReadsIt) {
  // Both ends of the range are here, along with 254, the grey next to the full white that is
  // treated apart.
  Write("g.png", Grey(4, 2, {255, 200, 128, 0, 0, 64, 192, 254}));
  const Finished run = Run({"timing", "--gradient", File("g.png"), "-o", File("t.png")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("4 x 2 pixels, 8 bits per channel"));
  // Black comes last: 765 * 8566 = 6552990, and 6552990 / 65536 is 99.99, the figure expected
  // here.
  EXPECT_THAT(run.out, HasSubstr("all by 99.99 %"));

  // Grey v reads as 3v: revealed at (765 - 3v) * 8566, and 1 for full white.
  lumivane_tool::TimingMap expected{4, 2, {}};
  // The list repeats the pixels of g.png in the same order, since the map is compared pixel by
  // pixel.
  for (int v : {255, 200, 128, 0, 0, 64, 192, 254}) {
    // White needs its own case because the formula would give it 0. Grey 254 gives (765 - 762) *
    // 8566 = 25698, and grey 200 gives 165 * 8566 = 1413390.
    expected.completion.push_back(v == 255 ? 1 : (765 - 3 * v) * 8566);
  }
  // The expected map is drawn with the tool's own function, so this checks the timing values, not
  // how the picture presents them.
  EXPECT_EQ(Read("t.png").samples, lumivane_tool::DrawTimingPicture(expected).image.samples);

  // Shaped: inverted, the black pixels come first.
  const Finished inverted = Run({"timing", "--gradient", File("g.png"), "--gradient-invert", "-o",
                                 File("inverted.png"), "-q"});
  ASSERT_EQ(inverted.exit_code, 0) << inverted.err;
  EXPECT_EQ(inverted.out, "");
  lumivane_tool::TimingMap flipped{4, 2, {}};
  for (int v : {255, 200, 128, 0, 0, 64, 192, 254}) {
    // Inversion comes before the formula, so 0 now takes the special value 1. Grey 64 becomes 191
    // and gives (765 - 573) * 8566 = 1644672.
    flipped.completion.push_back(v == 0 ? 1 : (765 - 3 * (255 - v)) * 8566);
  }
  EXPECT_EQ(Read("inverted.png").samples, lumivane_tool::DrawTimingPicture(flipped).image.samples);
  // An existing picture is kept.
  const Finished again = Run({"timing", "--gradient", File("g.png"), "-o", File("t.png")});
  // t.png is left from the first run, so this run must stop with 1. A preset value that the module
  // refuses exits with 2 instead.
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("--overwrite"));
}

TEST_F(LookRun, ShapingAnEightBitGreyGradientIsExact) {
  // Inverting grey v gives grey 255 - v exactly, so the two renders match bit for bit.
  Write("a.png", imaging::DemoPictureFrom(48, 27, 8));
  Write("b.png", imaging::DemoPictureTo(48, 27, 8));
  RgbaImage gradient = imaging::NoiseGradient(48, 27, 9, 4, 8);
  // The plain gradient has to be written first, because the loop below inverts the same image in
  // place.
  Write("g.png", gradient);
  for (size_t i = 0; i < gradient.samples.size(); ++i) {
    // Every fourth sample is alpha and stays as it was; inverting it as well would change more
    // than the grey that --gradient-invert is compared on.
    if (i % 4 != 3) gradient.samples[i] = uint16_t(255 - gradient.samples[i]);
  }
  Write("inverted.png", gradient);
  // A completion of 40 stops partway through the transition, where the order set by the gradient
  // shows in the picture.
  const std::vector<std::string> common = {"render", "-i", File("a.png"), "--reveal", File("b.png"),
                                           "-c",     "40", "-s",          "5"};
  // Works on a copy of the shared arguments, so options from one run don't pile up in the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  ASSERT_EQ(
      Run(with({"--gradient", File("g.png"), "--gradient-invert", "-o", File("x.png")})).exit_code,
      0);
  ASSERT_EQ(Run(with({"--gradient", File("inverted.png"), "-o", File("y.png")})).exit_code, 0);
  EXPECT_EQ(Read("x.png").samples, Read("y.png").samples);
  ASSERT_EQ(Run(with({"--gradient", File("g.png"), "-o", File("z.png")})).exit_code, 0);
  // The control: if the gradient had no effect on the render, the equality above would hold just
  // as well.
  EXPECT_NE(Read("x.png").samples, Read("z.png").samples);
}

TEST_F(LookRun, EasedChunksMatchTheWholeSequence) {
  Write("a.png", imaging::DemoPictureFrom(40, 24, 8));
  Write("b.png", imaging::DemoPictureTo(40, 24, 8));
  // The runs number their files by frame, so separate folders keep the f2.png of one from meeting
  // that of another.
  std::filesystem::create_directory(File("whole"));
  std::filesystem::create_directory(File("part"));
  std::filesystem::create_directory(File("linear"));
  const std::vector<std::string> common = {
      "render",    "-i", File("a.png"), "--reveal", File("b.png"), "--gradient-gen",
      "linear:30", "-n", "6",           "-s",       "5",           "-q"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  ASSERT_EQ(Run(with({"--easing", "in-out", "-o", File("whole/f%d.png")})).exit_code, 0);
  // A chunk must take its easing from its place in the whole six frames. Easing over the three
  // frames alone would make frame 2 the start of the curve.
  ASSERT_EQ(
      Run(with({"--easing", "in-out", "--frames", "2-4", "-o", File("part/f%d.png")})).exit_code,
      0);
  // The same frame without easing, to compare against further down.
  ASSERT_EQ(Run(with({"--frames", "2-2", "-o", File("linear/f%d.png")})).exit_code, 0);
  // Files carry the number within the sequence, so the chunk begins at f2.png and not f1.png.
  for (const char* name : {"f2.png", "f3.png", "f4.png"}) {
    EXPECT_EQ(Read(std::string("part/") + name).samples, Read(std::string("whole/") + name).samples)
        << name;
  }
  // Without this, the chunk comparison would also pass if --easing were ignored.
  EXPECT_NE(Read("whole/f2.png").samples, Read("linear/f2.png").samples);
  // Easing changes the pace but not the end: the last frame is exactly the revealed picture.
  EXPECT_EQ(Read("whole/f6.png").samples, Read("b.png").samples);
}

TEST_F(LookRun, SavedPresetsRenderTheSameAndBadOnesAreRefusedWithTheirKey) {
  Write("a.png", imaging::DemoPictureFrom(40, 24, 8));
  Write("b.png", imaging::DemoPictureTo(40, 24, 8));
  // The gradient is wider than the 40 x 24 frame, so the fit option has something to do.
  Write("g.png", imaging::RadialGradient(64, 24, 0.4, 0.5, 16));
  std::filesystem::create_directory(File("looks"));
  // The look is kept apart from input and output, so that the same options serve both the run that
  // renders and saves and the later one that just saves.
  const std::vector<std::string> look = {"--gradient",
                                         File("g.png"),
                                         "--gradient-fit",
                                         "fill",
                                         "--gradient-equalize",
                                         "--gradient-levels",
                                         "0,0.9,1.3",
                                         "-s",
                                         "7",
                                         "-p",
                                         "displacement amount=30",
                                         "--depth",
                                         "16",
                                         "--quality",
                                         "standard",
                                         "-c",
                                         "35"};
  std::vector<std::string> save = {"render",
                                   "-i",
                                   File("a.png"),
                                   "--reveal",
                                   File("b.png"),
                                   "-o",
                                   File("direct.png"),
                                   "--save-preset",
                                   File("looks/look.json")};
  save.insert(save.end(), look.begin(), look.end());
  const Finished saved = Run(save);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // The text is kept as the reference for the two saves further down.
  const std::string preset = ReadText(File("looks/look.json"));
  // The path is written relative to the preset's folder: from looks/ the gradient is one level up.
  EXPECT_THAT(preset, HasSubstr("\"file\": \"../g.png\""));
  EXPECT_THAT(preset, HasSubstr("\"Displacement Amount\": 30.0"));  // the declared name

  // No look options here, so whatever matches direct.png has to come from the preset.
  const Finished loaded = Run({"render", "-i", File("a.png"), "--reveal", File("b.png"), "--preset",
                               File("looks/look.json"), "-o", File("loaded.png")});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(Read("loaded.png").samples, Read("direct.png").samples);
  // Both inputs are 8-bit, so 16 bits can only come from the preset's depth.
  EXPECT_EQ(Read("loaded.png").bits, 16);

  // Only the preset, which is never overwritten unasked.
  std::vector<std::string> only = {"render", "--save-preset", File("looks/look.json")};
  only.insert(only.end(), look.begin(), look.end());
  const Finished refused = Run(only);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("--overwrite"));
  // A refused save leaves the existing file as it was, byte for byte.
  EXPECT_EQ(ReadText(File("looks/look.json")), preset);
  only.push_back("--overwrite");
  EXPECT_EQ(Run(only).exit_code, 0);
  // Saving the same look again gives the same text, so the output doesn't depend on the run.
  EXPECT_EQ(ReadText(File("looks/look.json")), preset);

  // A value the module refuses names the preset's key.
  {
    // The inner block closes the stream before the tool starts; otherwise the text could still sit
    // in its buffer.
    std::ofstream bad(File("bad.json"));
    bad << R"({"lumivane_preset": 1, "parameters": {"Softness": 1}})";
  }
  const Finished out_of_range =
      Run({"render", "-i", File("a.png"), "--preset", File("bad.json"), "-o", File("never.png")});
  EXPECT_EQ(out_of_range.exit_code, 2);
  EXPECT_THAT(out_of_range.err, HasSubstr("\"parameters.Softness\""));
  EXPECT_THAT(out_of_range.err, HasSubstr("out of range"));
  // The refusal comes before an output file exists, so no partial picture is left behind.
  EXPECT_FALSE(std::filesystem::exists(File("never.png")));
  // The saves, refused or not, leave no helper file next to the preset.
  EXPECT_EQ(TempFolder::EntriesOf(File("looks")), (std::vector<std::string>{"look.json"}));
}

}  // namespace
