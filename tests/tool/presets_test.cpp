// Presets: their JSON, their errors, and how they meet the command line; the options of shaping
// and easing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_parser.h"
#include "options.h"
#include "presets.h"
#include "temp_folder.h"

namespace {

using namespace lumivane_tool;
using testing::HasSubstr;

// Presets held in memory by file name, read through the parser's reader.
struct FakeFiles {
  // Keys are compared as plain text with the path the parser passes, so a preset must be named on
  // the command line just as it is here.
  std::map<std::string, std::string> files;
  // The returned function holds a pointer to this object, so the object has to outlive it. A
  // temporary lasts until the end of the full expression, which covers a parse made within it.
  PresetReader Reader() const {
    return [this](const std::filesystem::path& file) {
      const auto found = files.find(file.string());
      // Throws as a failed read would; the parser turns the exception into a usage error, which
      // the missing.json case below relies on.
      if (found == files.end())
        throw std::runtime_error("cannot read the preset '" + file.string() + "'");
      return found->second;
    };
  }
};

// Splits on blanks and knows no quotes, so a parameter name with a space can't be written in these
// lines; the tests put such names in presets.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

ParseResult Parse(const std::string& line, const FakeFiles& files) {
  return ParseCommandLine(Words(line), files.Reader());
}

// Returns the render options alone. On a refusal it records the parser's message as a failure and
// returns defaults, so the test goes on.
RenderOptions Valid(const std::string& line, const FakeFiles& files = {}) {
  const ParseResult result = Parse(line, files);
  if (const auto* error = std::get_if<UsageError>(&result)) {
    ADD_FAILURE() << line << ": " << error->message;
    return {};
  }
  return std::get<Options>(result).render;
}

// The counterpart of Valid: here acceptance is the failure. The empty string returned then also
// fails the caller's search for a fragment.
std::string ErrorOf(const std::string& line, const FakeFiles& files = {}) {
  const ParseResult result = Parse(line, files);
  if (const auto* error = std::get_if<UsageError>(&result)) return error->message;
  ADD_FAILURE() << line << " was accepted";
  return {};
}

// Keeps name and value and drops the rest, such as the option's spelling and the preset mark, so
// that sliders set by hand compare equal to sliders loaded from a preset.
std::vector<std::pair<std::string, double>> Sliders(const RenderOptions& render) {
  std::vector<std::pair<std::string, double>> sliders;
  for (const SliderSetting& s : render.sliders) sliders.emplace_back(s.name, s.value);
  return sliders;
}

TEST(Presets, RoundTripKeepsEveryValue) {
  // The values have to stay valid together, as loading checks them: a hold of 6, for instance,
  // must leave steps to move in among 48 frames.
  RenderOptions look;
  look.sliders = {{"Softness", 12.5, "-s"}, {"Displacement Amount", 40, "-d"}};
  look.gradient = {LayerChoice::Kind::kFile, "/looks/wipes/star.png"};
  look.shaping = {true, GradientLevels{0.05, 0.95, 1.25}, GradientFit::kFill, true};
  look.frame_count = 48;
  look.completion_from = 10;
  look.completion_to = 90.5;
  look.easing = {EasingKind::kHoldEnd, 6};
  look.depth = 16;
  look.quality = Quality::kStandard;
  look.downsample = 3;
  look.pixel_aspect_num = 10;
  look.pixel_aspect_den = 11;
  look.video.overlap_seconds = 1.5;
  // The rate is a fraction, so 30000/1001 comes back exactly, which a rounded decimal such as
  // 29.97 would not.
  look.video.fps = FrameRate{30000, 1001};
  look.video.size = FrameSize{1280, 720};
  look.video.codec = VideoCodec::kLossless;
  look.video.offset_seconds = 2.5;
  look.video.audio = AudioChoice::kSecond;
  look.video.clip_fit = ClipFit::kStretch;
  look.video.encoder = {20, "slow", 8000000};
  const std::string text = PresetText(look, "/looks/look.json");
  EXPECT_THAT(text, HasSubstr("\"file\": \"wipes/star.png\""));  // relative to the preset

  // Starts from defaults, so a value that matches below must have come through the text.
  RenderOptions back;
  // ApplyPreset reports success as an empty string and a refusal as its message, so a failure here
  // prints the reason.
  ASSERT_EQ(ApplyPreset(text, "/looks/look.json", back), "");
  EXPECT_EQ(Sliders(back), Sliders(look));
  // Loaded sliders carry a mark that tells them from typed ones; a later option may replace a
  // value from a preset, while two typed ones clash.
  EXPECT_TRUE(back.sliders[0].from_preset);
  EXPECT_EQ(back.gradient.kind, LayerChoice::Kind::kFile);
  // The relative path is resolved against the preset's folder, /looks, and not the working
  // directory.
  EXPECT_EQ(back.gradient.file, "/looks/wipes/star.png");
  EXPECT_EQ(back.shaping, look.shaping);
  EXPECT_EQ(back.frame_count, 48);
  EXPECT_EQ(back.completion_from, 10.0);
  EXPECT_EQ(back.completion_to, 90.5);
  EXPECT_EQ(back.easing, look.easing);
  EXPECT_EQ(back.depth, 16);
  EXPECT_EQ(back.quality, Quality::kStandard);
  EXPECT_EQ(back.downsample, 3);
  EXPECT_EQ(back.pixel_aspect_num, 10);
  EXPECT_EQ(back.pixel_aspect_den, 11u);
  EXPECT_EQ(back.video.overlap_seconds, 1.5);
  EXPECT_EQ(back.video.fps, (FrameRate{30000, 1001}));
  EXPECT_EQ(back.video.size, (FrameSize{1280, 720}));
  EXPECT_EQ(back.video.codec, VideoCodec::kLossless);
  EXPECT_EQ(back.video.offset_seconds, 2.5);
  EXPECT_EQ(back.video.audio, AudioChoice::kSecond);
  EXPECT_EQ(back.video.clip_fit, ClipFit::kStretch);
  EXPECT_EQ(back.video.encoder, look.video.encoder);
  // Writing the loaded options again must give the same text, so a change on the way shows even in
  // a saved value that has no check of its own above.
  EXPECT_EQ(PresetText(back, "/looks/look.json"), text);

  // A generator, with its seed as a whole 64-bit number.
  RenderOptions noise;
  // The seed is 2^64 - 1. A double holds whole numbers exactly just up to 2^53 and would round
  // this one to 2^64, so the JSON must carry it as an integer.
  noise.gradient_generator =
      GradientGenerator{GradientGenerator::Kind::kNoise, 0, 0.5, 0.5, 33, 18446744073709551615ull};
  RenderOptions noise_back;
  ASSERT_EQ(ApplyPreset(PresetText(noise, "p.json"), "p.json", noise_back), "");
  ASSERT_TRUE(noise_back.gradient_generator);
  EXPECT_EQ(noise_back.gradient_generator->feature_size, 33.0);
  EXPECT_EQ(noise_back.gradient_generator->seed, 18446744073709551615ull);
  // Only the generator was set above, not the gradient's kind; loading sets both, so they agree
  // afterwards.
  EXPECT_EQ(noise_back.gradient.kind, LayerChoice::Kind::kGenerated);
}

TEST(Presets, RefusalsNameTheKey) {
  // Opens the object with a valid format mark and leaves it open; each case that uses it adds its
  // own keys and the closing brace.
  const std::string head = R"({"lumivane_preset": 1, )";
  // Keys are named by their full path, such as "gradient.levels.gamma". Two cases worth tracing:
  // five frames have four steps between them, so a hold of 4 leaves none to move in, and column 23
  // is the closing brace after the stray comma, counted from 1.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      // Unknown keys, at the top and inside.
      {head + R"("softness": 3})", "unknown key \"softness\" (a preset takes lumivane_preset"},
      {head + R"("gradient": {"invrt": true}})", "unknown key \"gradient.invrt\""},
      {head + R"("gradient": {"generator": {"kind": "linear", "seed": 1}}})",
       "unknown key \"gradient.generator.seed\""},
      {head + R"("parameters": {"Softness": 3, "softness": 4}})",
       "\"parameters.softness\" names the same parameter as \"parameters.Softness\""},
      // Values out of range.
      {head + R"("sequence": {"frames": 0}})",
       "\"sequence.frames\" 0 is out of range; it takes 1 to 1000000"},
      {head + R"("gradient": {"levels": {"gamma": 20}}})",
       "\"gradient.levels.gamma\" 20 is out of range; it takes 0.1 to 10"},
      {head + R"("gradient": {"levels": {"black": 0.6, "white": 0.4}}})",
       "\"gradient.levels.black\" must be below \"white\""},
      {head + R"("rendering": {"depth": 12}})", "\"rendering.depth\" takes 8 or 16, not 12"},
      {head + R"("video": {"size": "1920x0"}})", "\"video.size\" takes \"WIDTHxHEIGHT\""},
      {head + R"("video": {"overlap": 0}})", "\"video.overlap\" must be more than 0 seconds"},
      {head + R"("video": {"audio": "loud"}})",
       "\"video.audio\" (--audio takes mix, first, second or none)"},
      {head + R"("video": {"crf": true}})", "\"video.crf\" must be a number or a text"},
      {head + R"("sequence": {"frames": 5, "from": 120}})",
       "\"sequence.from\" 120 is out of range; it takes 0 to 100"},
      {head + R"("sequence": {"frames": 5, "easing": "hold-end", "hold": 4}})",
       "\"sequence.hold\" 4 leaves no frame step to move in"},
      {head + R"("gradient": {"fit": "squash"}})",
       "\"gradient.fit\" takes \"stretch\", \"fit\", \"fill\" or \"tile\", not \"squash\""},
      // Values of the wrong type.
      {head + R"("gradient": {"invert": "yes"}})",
       "\"gradient.invert\" must be true or false, not a text"},
      {head + R"("sequence": {"frames": 2.5}})",
       "\"sequence.frames\" must be a whole number, not a number (2.5)"},
      {head + R"("parameters": {"Softness": "12"}})",
       "\"parameters.Softness\" must be a number, not a text"},
      {head + R"("gradient": []})", "\"gradient\" must be an object, not a list"},
      // Keys that do not go together.
      {head + R"("sequence": {"frames": 5, "hold": 1}})",
       "\"sequence.hold\" goes with the easing \"hold-start\" or \"hold-end\""},
      {head + R"("parameters": {"completion": 5}, "sequence": {"frames": 3}})",
       "\"parameters.completion\" sets one frame's \"Completion\""},
      {head + R"("gradient": {"file": "a.png", "none": true}})", "not several"},
      // Not a preset at all.
      {R"({"softness": 3})", "not a lumivane preset"},
      {R"({"lumivane_preset": 2})", "newer format"},
      {R"([1, 2])", "a preset is a JSON object"},
      {R"({"lumivane_preset": 1,})", "not valid JSON: parse error at line 1, column 23"},
      {R"({"lumivane_preset": 1e999})", "not valid JSON"},
      {head + R"("parameters": {"Softness": 5, "Softness": 6}})",
       "the key \"Softness\" is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RenderOptions render;
    // A value set beforehand, to show that a refusal leaves the caller's options alone and doesn't
    // reset them.
    render.threads = 3;
    const std::string message = ApplyPreset(c.text, "look.json", render);
    EXPECT_THAT(message, HasSubstr("preset 'look.json': "));
    EXPECT_THAT(message, HasSubstr(c.message));
    EXPECT_EQ(render.threads, 3);
    // Checks that nothing is applied halfway. One case gives a valid "Softness" ahead of the
    // clashing "softness", and the valid one must not stick.
    EXPECT_TRUE(render.sliders.empty()) << "a refused preset changes nothing";
    // Likewise, "frames": 5 is valid in the case whose "from" is 120, yet the frame count stays
    // unset.
    EXPECT_FALSE(render.frame_count);
  }
}

TEST(Presets, OptionsAfterAPresetOverrideItAndOptionsBeforeItAreOverridden) {
  FakeFiles files;
  files.files["look.json"] = R"({"lumivane_preset": 1,
      "parameters": {"Softness": 12, "Displacement Amount": 40},
      "gradient": {"generator": {"kind": "radial", "centre_x": 0.2, "centre_y": 0.8},
                   "equalize": true},
      "sequence": {"frames": 24, "easing": "in-out"},
      "rendering": {"depth": 16}})";
  // The output is a numbered pattern although no -n is given, as the 24 frames come from the
  // preset.
  const std::string base = "render -i a.png -o f_%04d.png ";

  // Position decides: -s 7 and --depth 8 come before the preset and lose to its 12 and 16, while
  // -d 9 and --no-gradient-equalize come after it and win.
  const RenderOptions merged =
      Valid(base + "-s 7 --depth 8 --preset look.json -d 9 --no-gradient-equalize", files);
  // The overridden slider keeps its place and appears once; it is replaced, not added a second
  // time.
  EXPECT_EQ(Sliders(merged), (std::vector<std::pair<std::string, double>>{
                                 {"Softness", 12}, {"Displacement Amount", 9}}));
  EXPECT_EQ(merged.depth, 16);
  EXPECT_FALSE(merged.shaping.equalize);
  EXPECT_EQ(merged.gradient.kind, LayerChoice::Kind::kGenerated);
  EXPECT_EQ(merged.gradient_generator->centre_x, 0.2);
  EXPECT_EQ(merged.frame_count, 24);
  EXPECT_EQ(merged.easing.kind, EasingKind::kInOut);

  // A gradient on the command line replaces the preset's rather than clashing with it.
  const RenderOptions file = Valid(base + "--preset look.json --gradient g.png", files);
  EXPECT_EQ(file.gradient.kind, LayerChoice::Kind::kFile);
  // The generator has to go along with the preset's gradient, or the options would hold two
  // sources. The shaping isn't part of the source, so equalize survives.
  EXPECT_FALSE(file.gradient_generator);
  EXPECT_TRUE(file.shaping.equalize);
  // A single frame's "Completion" replaces the preset's sequence, easing and all.
  const RenderOptions single = Valid("render -i a.png -o x.png --preset look.json -c 30", files);
  EXPECT_FALSE(single.frame_count);
  EXPECT_EQ(single.easing.kind, EasingKind::kLinear);
  // And a sequence on the command line replaces a preset's "Completion".
  files.files["frame.json"] = R"({"lumivane_preset": 1, "parameters": {"Completion": 50}})";
  const RenderOptions sequence = Valid(base + "--preset frame.json -n 10", files);
  // The same rule the other way round: -n 10 removes the Completion of 50 that the preset had set.
  EXPECT_TRUE(sequence.sliders.empty());
  EXPECT_EQ(sequence.frame_count, 10);
  // Within the command line the usual clashes stay.
  EXPECT_THAT(ErrorOf(base + "--preset look.json -s 1 -s 2", files), HasSubstr("set twice"));
  // Only the preset: no input or output needed.
  EXPECT_EQ(Valid("render --preset look.json -s 5 --save-preset new.json", files).save_preset,
            "new.json");
  // The exception from the reader arrives as an ordinary usage error, with its text intact.
  EXPECT_THAT(ErrorOf(base + "--preset missing.json", files),
              HasSubstr("cannot read the preset 'missing.json'"));
  files.files["bad.json"] = R"({"lumivane_preset": 1, "rendering": {"depth": 10}})";
  // An error inside a preset names the file as well as the key, so it can be found from the
  // command line.
  EXPECT_THAT(ErrorOf(base + "--preset bad.json", files),
              HasSubstr("preset 'bad.json': \"rendering.depth\" takes 8 or 16"));
}

TEST(LookOptions, ParseOnRenderAndTiming) {
  // FILL is in capitals on purpose: the name of a fit is matched without regard to case.
  const RenderOptions shaped = Valid(
      "render -i a.png -o b.png --gradient g.png --gradient-invert --gradient-fit FILL "
      "--gradient-levels 0.1,0.9,1.5 --gradient-equalize");
  EXPECT_EQ(shaped.shaping,
            (GradientShaping{true, GradientLevels{0.1, 0.9, 1.5}, GradientFit::kFill, true}));
  // Nine frames have eight steps, so a hold of 3 leaves five to move in.
  const RenderOptions eased = Valid("render -i a.png -o f%d.png -n 9 --easing hold-start --hold 3");
  EXPECT_EQ(eased.easing, (Easing{EasingKind::kHoldStart, 3}));
  // Giving --gradient-levels twice is no clash; the later "none" clears the levels set before it.
  EXPECT_FALSE(Valid("render -i a.png -o b.png --gradient-levels 0,1 --gradient-levels none")
                   .shaping.levels);

  // No -i is needed, because a gradient file brings its own size. A generator has none, and the
  // cases below refuse it without a frame size.
  const ParseResult timing = ParseCommandLine(Words("timing --gradient g.png -o t.png -s 4"));
  ASSERT_TRUE(std::holds_alternative<Options>(timing));
  EXPECT_EQ(std::get<Options>(timing).command, CommandKind::kTiming);
  EXPECT_EQ(std::get<Options>(ParseCommandLine(Words("timing --help"))).help_for,
            CommandKind::kTiming);

  // Names a single picture, which is why "--easing in" added to it fails for want of a frame
  // count.
  const std::string base = "render -i a.png -o b.png ";
  // The rules on values meet here with those on combinations. With -n 5 there are four steps, so
  // --hold 4 leaves none, and "--gradient none" can't be joined with shaping, as there is nothing
  // to shape.
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {base + "--gradient-fit squash", "fit, fill, stretch or tile"},
      {base + "--gradient-levels 0.9,0.1", "0 <= black < white <= 1"},
      {base + "--gradient-levels 0,1,50", "gamma must be from 0.1 to 10"},
      {base + "--gradient-levels bright", "BLACK,WHITE[,GAMMA]"},
      {base + "--gradient-invert=yes", "takes no value"},
      {base + "--gradient none --gradient-equalize", "no gradient to shape"},
      {base + "--easing bounce", "linear, in, out, in-out, hold-start or hold-end"},
      {base + "--easing in", "give the frame count"},
      {"render -i a.png -o f%d.png -n 5 --easing in --hold 1", "--hold goes with"},
      {"render -i a.png -o f%d.png -n 5 --easing hold-end --hold 4", "leaves none to move in"},
      {base + "--hold -1", "--hold takes"},
      {base + "--save-preset=", "needs a file name"},
      {base + "--preset", "--preset needs a value"},
      {"timing --gradient g.png", "timing needs an output picture"},
      {"timing --gradient g.png -o t_%d.png", "writes one picture"},
      {"timing --gradient-gen linear:0 -o t.png", "needs the frame's size"},
      {"timing -o t.png", "timing needs a gradient"},
      {"timing -i a.png --gradient none -o t.png", "no gradient to time"},
      {"timing --gradient g.png --gradient-gen linear:0 -i a.png -o t.png", "not both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Runs with an empty set of preset files; the one --preset case fails for its missing value
    // before any file is looked up.
    EXPECT_THAT(ErrorOf(c.line), HasSubstr(c.message));
  }
}

// A preset file is read from a regular file only: a FIFO is refused at once instead of waiting
// for a writer that never comes, and a folder or a file over 1 MiB is refused too.
TEST(Presets, ReadsOnlyRegularFilesOfBoundedSize) {
  TempFolder folder;
  const std::filesystem::path fifo = folder.path() / "look.json";
  // Asserted, because without the FIFO the first case would meet a missing file and test something
  // else. Opening a FIFO to read normally blocks until a writer appears, so a regression here
  // would show as a hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::filesystem::path big = folder.path() / "big.json";
  // One byte over the limit, 1048577 in all. The temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  std::ofstream(big) << std::string((1 << 20) + 1, ' ');
  const std::filesystem::path good = folder.path() / "good.json";
  std::ofstream(good) << R"({"lumivane_preset": 1})";
  const struct {
    std::filesystem::path file;
    const char* message;
  } cases[] = {
      {fifo, "is not a regular file (a FIFO, device or socket)"},
      {folder.path(), "is a folder"},
      {big, "is larger than 1 MiB"},
      {folder.path() / "missing.json", "no such file"},
  };
  for (const auto& c : cases) {
    try {
      ReadPresetFile(c.file);
      // Reached only if the read returned. It records the failure without throwing, so the
      // remaining files are still tried.
      ADD_FAILURE() << c.file << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.file;
    }
  }
  // The reader hands back the text as it stands; parsing it is left to ApplyPreset.
  EXPECT_EQ(ReadPresetFile(good), R"({"lumivane_preset": 1})");
}

}  // namespace
