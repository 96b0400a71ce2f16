// The tool's command-line parsing, frame patterns and pixel conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "command_parser.h"
#include "help.h"
#include "memory_budget.h"
#include "options.h"
#include "tool_support.h"
#include "transition/transition.h"

namespace {

using namespace lumivane_tool;
using testing::HasSubstr;

// Turns a refused line into a test failure that shows the parser's message. The failure doesn't
// end the test: the caller gets default options, and its own expectations then run on those.
Options Valid(const std::string& line) {
  const ParseResult result = Parse(line);
  if (const auto* error = std::get_if<UsageError>(&result)) {
    ADD_FAILURE() << line << ": " << error->message;
    return {};
  }
  return std::get<Options>(result);
}

TEST(ParseCommandLine, ValidRenderCommandLines) {
  // The sliders come in three spellings here: a short option, a long one with "=", and the general
  // NAME=VALUE.
  const Options single = Valid(
      "render -i a.png --reveal b.png --gradient-gen noise:32,9 -c 50 --softness=12.5 "
      "-p Displacement_Amount=3 --depth 16 --quality standard --resolution third "
      "--pixel-aspect 10/11 -o out.png --threads 3 -y --module m.so --png-compression smallest");
  EXPECT_EQ(single.command, CommandKind::kRender);
  const RenderOptions& r = single.render;
  EXPECT_EQ(r.input, "a.png");
  EXPECT_EQ(r.reveal.kind, LayerChoice::Kind::kFile);
  EXPECT_EQ(r.reveal.file, "b.png");
  EXPECT_EQ(r.gradient.kind, LayerChoice::Kind::kGenerated);
  // The generator is optional, so its presence is asserted before the lines below dereference it.
  ASSERT_TRUE(r.gradient_generator);
  EXPECT_EQ(r.gradient_generator->kind, GradientGenerator::Kind::kNoise);
  // The numbers after "noise:" are the feature size and then the seed.
  EXPECT_EQ(r.gradient_generator->feature_size, 32.0);
  EXPECT_EQ(r.gradient_generator->seed, 9u);
  // All three spellings land in one list, in the order given on the command line.
  ASSERT_EQ(r.sliders.size(), 3u);
  EXPECT_EQ(r.sliders[0].name, "Completion");
  EXPECT_EQ(r.sliders[0].value, 50.0);
  EXPECT_EQ(r.sliders[1].name, "Softness");
  EXPECT_EQ(r.sliders[1].value, 12.5);
  // The parser keeps a -p name as typed, underscore included; it isn't turned into the declared
  // name here.
  EXPECT_EQ(r.sliders[2].name, "Displacement_Amount");
  EXPECT_EQ(r.depth, 16);
  EXPECT_EQ(r.quality, Quality::kStandard);
  // The resolution becomes a divisor, so "third" is 3, and the default, checked below, is 1.
  EXPECT_EQ(r.downsample, 3);
  EXPECT_EQ(r.pixel_aspect_num, 10);
  EXPECT_EQ(r.pixel_aspect_den, 11u);
  EXPECT_EQ(r.threads, 3);
  EXPECT_TRUE(r.overwrite);  // -y, as ffmpeg takes it
  EXPECT_EQ(r.png_compression, imaging::PngCompression::kSmallest);
  EXPECT_EQ(single.module, "m.so");
  // Without -n the frame count stays unset, which is how a single frame is told from a sequence.
  EXPECT_FALSE(r.frame_count);

  const Options sequence = Valid(
      "render -i a.png --reveal none --gradient g.png -n 48 --from 10 --to 90 --frames 5-8 "
      "-o out/f_%04d.png --contact-sheet s.png --sheet-columns 2 --sheet-width 64");
  const RenderOptions& s = sequence.render;
  // "none" is a choice of its own, separate from naming a file.
  EXPECT_EQ(s.reveal.kind, LayerChoice::Kind::kNone);
  EXPECT_EQ(s.gradient.kind, LayerChoice::Kind::kFile);
  EXPECT_EQ(s.frame_count, 48);
  EXPECT_EQ(s.completion_from, 10.0);
  EXPECT_EQ(s.completion_to, 90.0);
  // The range is optional too. Frames are counted from 1 and both ends belong to it, so 5-8 keeps
  // 5 and 8 as they stand.
  ASSERT_TRUE(s.frames);
  EXPECT_EQ(s.frames->first, 5);
  EXPECT_EQ(s.frames->last, 8);
  EXPECT_EQ(s.contact_sheet, "s.png");
  EXPECT_EQ(s.sheet_columns, 2);
  EXPECT_EQ(s.sheet_cell_width, 64);
  EXPECT_EQ(s.quality, Quality::kHigh);  // the default
  EXPECT_EQ(s.downsample, 1);

  // A name with spaces, as a shell passes it in one argument.
  const ParseResult spaced = ParseCommandLine(std::vector<std::string>{
      "render", "-i", "a.png", "-o", "b.png", "--param", "Displacement Amount = 40"});
  ASSERT_TRUE(std::holds_alternative<Options>(spaced));
  // The blanks around "=" are dropped from name and value, while the one inside the name stays.
  EXPECT_EQ(std::get<Options>(spaced).render.sliders.at(0).name, "Displacement Amount");
  EXPECT_EQ(std::get<Options>(spaced).render.sliders.at(0).value, 40.0);
}

TEST(ParseCommandLine, OtherCommandsAndHelp) {
  EXPECT_EQ(Valid("--help").command, CommandKind::kHelp);
  // General help names no command, which sets it apart from the help for one command tested below.
  EXPECT_FALSE(Valid("--help").help_for);
  EXPECT_EQ(Valid("--version").command, CommandKind::kVersion);
  // Help for a command can be reached by --help or -h after it, or by "help" in front of it.
  EXPECT_EQ(Valid("render --help").help_for, CommandKind::kRender);
  EXPECT_EQ(Valid("help demo").help_for, CommandKind::kDemo);
  EXPECT_EQ(Valid("info -h").help_for, CommandKind::kInfo);
  EXPECT_EQ(Valid("info lib.so").module, "lib.so");
  // The module option is also taken before the command, and the bare path after info fills the
  // same field.
  EXPECT_EQ(Valid("--module=x.so info").module, "x.so");
  const Options demo = Valid("demo --out there --overwrite -q --threads 2");
  EXPECT_EQ(demo.command, CommandKind::kDemo);
  EXPECT_EQ(demo.demo.folder, "there");
  EXPECT_TRUE(demo.demo.overwrite);
  EXPECT_TRUE(demo.demo.quiet);
  EXPECT_EQ(demo.demo.threads, 2);
  // The folder has a default, so demo needs no options at all.
  EXPECT_EQ(Valid("demo").demo.folder, "lumivane-demo");
  for (CommandKind command : {CommandKind::kRender, CommandKind::kDemo, CommandKind::kInfo}) {
    EXPECT_THAT(CommandHelp(command),
                HasSubstr("Usage: lumivane " + std::string(CommandName(command))));
  }
}

// Each line is meant to hold one mistake, and the message is matched on a fragment. Some rules
// show in pairs: -c 10 with completion=20 is one slider set twice, as names compare without regard
// to case, and frames 5-11 fail against a sequence of 10.
TEST(ParseCommandLine, InvalidCommandLinesSayWhatIsWrong) {
  // This must stay a valid line by itself. If it had an error of its own, the cases built on it
  // could report that one in place of theirs. The blank at the end separates the added option.
  const std::string base = "render -i a.png -o out.png ";
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {"", "no command given"},
      {"paint", "unknown command 'paint'; use render, timing, demo, info or farm"},
      {"rendr", "unknown command 'rendr' (did you mean render?)"},
      {"--frobnicate", "unknown option --frobnicate"},
      {"help paint", "no such command"},
      {"help timng", "(did you mean timing?)"},
      {base + "--overwite", "unknown option --overwite (did you mean --overwrite?)"},
      {base + "--gradient-invrt", "(did you mean --gradient-invert?)"},
      {"demo --ovewrite", "(did you mean --overwrite?)"},
      {"render -o out.png", "needs the effect's own layer"},
      {"render -i a.png", "needs an output"},
      {"render -i a.png -o out.bmp", "': write a picture (PNG"},
      {base + "-i", "-i needs a value"},
      {base + "--bogus 1", "unknown option --bogus"},
      {base + "stray", "unexpected argument 'stray'"},
      {base + "-c fifty", "'fifty' is not a number"},
      {base + "-c nan", "'nan' is not a number"},
      {base + "-c 1e999", "is not a number"},
      {base + "-c 10 --param completion=20", "set twice"},
      {base + "--param =3", "NAME=VALUE"},
      {base + "--param Softness", "NAME=VALUE"},
      {base + "--depth 12", "8 or 16"},
      {base + "--quality best", "standard or high"},
      {base + "--png-compression 9", "fast, default or smallest"},
      {base + "--memory-limit 8GB", "--memory-limit takes a size such as 8G"},
      {base + "--resolution tenth", "full, half, third or quarter"},
      {base + "--pixel-aspect 0/1", "--pixel-aspect takes"},
      {base + "--pixel-aspect 3/-2", "--pixel-aspect takes"},
      {base + "--pixel-aspect 1/2/3", "--pixel-aspect takes"},
      {base + "--threads -1", "--threads takes"},
      {base + "--threads 99999", "--threads takes"},
      {base + "--overwrite=yes", "takes no value"},
      {base + "--gradient g.png --gradient-gen linear:0", "not both"},
      {base + "--gradient-gen spiral", "unknown gradient generator"},
      {base + "--gradient-gen linear:left", "linear gradient takes an angle"},
      {base + "--gradient-gen radial:0.5", "radial gradient takes"},
      {base + "--gradient-gen radial:50,0", "radial gradient takes"},
      {base + "--gradient-gen noise:0,1", "noise gradient takes"},
      {base + "--gradient-gen noise:8,-1", "noise gradient takes"},
      {base + "--reveal", "--reveal needs a value"},
      {base + "--from 10", "give the frame count"},
      {base + "--frames 1-2", "--frames needs a sequence"},
      {base + "--sheet-columns 3", "add --contact-sheet"},
      {"render -i a.png -o f_%d.png -n 0", "frame count from 1"},
      {"render -i a.png -o f_%d.png -n 10 --frames 5-11", "goes past the sequence's 10 frames"},
      {"render -i a.png -o f_%d.png -n 10 --frames 6-5", "no greater than B"},
      {"render -i a.png -o f_%d.png -n 10 --frames 0-5", "counted from 1"},
      {"render -i a.png -o f_%d.png -n 10 -c 5", "sets one frame's"},
      {"render -i a.png -o f.png -n 10", "numbered output pattern"},
      {"render -i a.png -o f_%s.png", "'%s' is not a frame number conversion; use %d"},
      {"render -i a.png -o f_%n.png -n 2", "'%n' is not a frame number conversion"},
      {"render -i a.png -o f_%5x.png -n 2", "'%5x' is not a frame number conversion"},
      {"render -i a.png -o f_%123d.png -n 2", "more than two digits"},
      {"render -i a.png -o f_%d.png -n 9 --frames 1-2 --frames 3-4", "--frames is given twice"},
      {base + "-n 3 --from nan", "--from takes a finite percentage or a clip, not 'nan'"},
      {base + "--to -inf", "--to takes a finite percentage or a clip"},
      {"render -i a.png -o f_%d_%d.png -n 3", "more than one"},
      {"info a.so b.so", "give the module once"},
      {"info --module a.so b.so", "give the module once"},
      {"--module a.so info --module b.so", "give the module once"},
      {"demo --out", "--out needs a value"},
  };
  for (const auto& c : cases) {
    // Adds the command line to a failure message, as the expectations below don't name it.
    SCOPED_TRACE(c.line);
    const ParseResult result = Parse(c.line);
    // An accepted line ends the test here, so the cases after it don't run; std::get below needs
    // the error to be there.
    ASSERT_TRUE(std::holds_alternative<UsageError>(result));
    EXPECT_THAT(std::get<UsageError>(result).message, HasSubstr(c.message));
  }
}

// The width is a minimum: %04d turns 7 into 0007 but leaves all six digits of 123456. Without the
// zero the padding is blanks, so %3d gives two blanks and a 7. A doubled percent sign becomes one
// and doesn't count as a conversion.
TEST(FramePattern, AcceptsOneNumberConversion) {
  const struct {
    const char* pattern;
    int64_t number;
    const char* expected;
  } cases[] = {
      {"f_%d.png", 7, "f_7.png"},
      {"f_%04d.png", 7, "f_0007.png"},
      {"f_%04d.png", 123456, "f_123456.png"},
      {"f_%3d.png", 7, "f_  7.png"},
      {"out/%02d", 3, "out/03"},
      {"100%%_%d.png", 1, "100%_1.png"},
      {"%d%%", 12, "12%"},
  };
  for (const auto& c : cases) {
    const auto parsed = FramePattern::Parse(c.pattern);
    // Parse returns either the pattern or a message, so the pattern is checked for before it is
    // taken out.
    ASSERT_TRUE(std::holds_alternative<FramePattern>(parsed)) << c.pattern;
    EXPECT_EQ(std::get<FramePattern>(parsed).Format(c.number), c.expected);
  }
}

TEST(FramePattern, RefusesAnythingButOneNumberConversion) {
  // Refused are patterns with no number or with two, other conversions, flags, precision, length
  // letters, "*" and widths over two digits. The last one has its number in a folder name;
  // "out/%02d" is accepted above because the number is in the file name.
  for (const char* pattern : {"plain.png", "%s.png", "%n", "%x.png", "%-4d.png", "%+d.png",
                              "%ld.png", "%.3d.png", "%123d.png", "f%012345678901d.png",
                              "%d_%d.png", "%", "f_%", "%%.png", "frame%*d.png", "dir_%d/f.png"}) {
    // The string alternative holds the error message.
    EXPECT_TRUE(std::holds_alternative<std::string>(FramePattern::Parse(pattern))) << pattern;
  }
}

TEST(MemoryBudget, SizesAndTheFramesThatFit) {
  // Suffixes count in powers of 1024, in either case, and a bare number is bytes. 1.5g is 1.5 *
  // 2^30, the same as 3 * 2^29 = 1610612736.
  EXPECT_EQ(ParseMemorySize("512M"), uint64_t(512) << 20);
  EXPECT_EQ(ParseMemorySize("1.5g"), uint64_t(3) << 29);
  EXPECT_EQ(ParseMemorySize("1000"), 1000u);
  // A size needs a positive number and at most one known letter. Zero, a sign, NaN, a value too
  // large for 64 bits and a two-letter suffix such as GB are all refused.
  for (const char* bad : {"", "G", "-1G", "0", "1e30T", "nanM", "8X", "8GB"}) {
    EXPECT_FALSE(ParseMemorySize(bad)) << bad;
  }
  // 1080p at 16 bits: the layers, then 74 bytes a pixel for each frame in flight.
  const MemoryPlan plan{{1920 * 1080, 1920 * 1080}, 1920 * 1080, 8};
  const uint64_t one = EstimatedBytes(plan, 1);
  // Two layers at 8 bytes a pixel make the 16, and the single frame adds 74: 2073600 * 90 =
  // 186624000 bytes.
  EXPECT_EQ(one, uint64_t(1920 * 1080) * (16 + 74));
  // The layers cancel out in the difference, leaving just the cost of two more frames.
  EXPECT_EQ(EstimatedBytes(plan, 3) - one, 2 * uint64_t(1920 * 1080) * 74);
  // A budget equal to the estimate is enough, so the limit is inclusive.
  EXPECT_EQ(FramesThatFit(plan, 6, EstimatedBytes(plan, 6), true), 6);
  // One byte over the need of four frames doesn't make room for a fifth; the count is rounded
  // down.
  EXPECT_EQ(FramesThatFit(plan, 6, EstimatedBytes(plan, 4) + 1, true), 4);
  // When not even one frame fits, the call throws instead of returning 0, which would leave
  // nothing to render with.
  EXPECT_THROW(FramesThatFit(plan, 6, one - 1, true), ToolError);
  // Clips' frames that each frame in flight holds: 8 + 4 bytes a pixel of them at 8 bits.
  const MemoryPlan clips{{}, 1920 * 1080, 4, 2 * 1920 * 1080};
  // There are no shared layers here, so the whole estimate grows with the frames. Each takes 42
  // bytes a pixel plus 12 for each of two clip frames, 66 in all, or 273715200 bytes for two.
  EXPECT_EQ(EstimatedBytes(clips, 2), 2 * uint64_t(1920 * 1080) * (42 + 2 * 12));
  // A transition's held frames count once, whatever the frames in flight, and can leave room
  // for fewer of them.
  MemoryPlan held = clips;
  // 150 frames at 4 bytes a pixel come to 1244160000 bytes, added once to the estimate.
  held.held_bytes = 150 * uint64_t(1920 * 1080) * 4;
  EXPECT_EQ(EstimatedBytes(held, 2), EstimatedBytes(clips, 2) + held.held_bytes);
  // The held bytes are taken from the budget first, so three frames fit although six were asked
  // for.
  EXPECT_EQ(FramesThatFit(held, 6, EstimatedBytes(held, 3), true), 3);
  // Absurd sizes saturate rather than wrap round to small figures.
  EXPECT_EQ(EstimatedBytes({{INT64_MAX}, INT64_MAX, 8}, 16), UINT64_MAX);
}

}  // namespace
