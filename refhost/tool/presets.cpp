// Presets as JSON through nlohmann::json, and the command-line options of shaping, easing and
// presets; see presets.h.
#include "presets.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "imaging/imaging.h"
#include "tool_support.h"
#include "transition/transition.h"
#include "video/video.h"
#include "video_options.h"

namespace lumivane_tool {

using transition::CheckGradientLevels;
using transition::EasingName;
using transition::GradientFitName;
using transition::kMaxGamma;
using transition::kMinGamma;
using transition::ParseEasingKind;
using transition::ParseGradientFit;
using transition::ParseGradientLevels;
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the parameters in their order

// Shared by a preset's frame count and hold and by --hold, so a hold has the same upper bound both
// ways.
constexpr int64_t kMaxFrames = transition::kMaxFrameCount;
// 1 MiB; both versions of ReadPresetFile read up to one byte more, which is how they notice a
// larger file.
constexpr uintmax_t kMaxPresetBytes = 1 << 20;

// Marks a fault in the preset's content. ApplyPreset catches this type and turns it into a
// message; other exceptions, such as running out of memory, pass through it.
class PresetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folds the ASCII letters alone, without the locale, so other bytes of a UTF-8 name stay as they
// are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

std::string Shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

std::string Choices(std::initializer_list<std::string_view> names) {
  std::string text;
  for (auto name = names.begin(); name != names.end(); ++name) {
    // Puts commas between the names and "or" before the last: fast, default and smallest become
    // "fast", "default" or "smallest".
    if (name != names.begin()) text += std::next(name) == names.end() ? " or " : ", ";
    text += Quoted(*name);
  }
  return text;
}

// One JSON object of the preset, read key by key; every problem names the key's full path.
class Section {
 public:
  // Keeps a reference to the object, not a copy, so the parsed document has to outlive its
  // sections; ApplyPreset keeps it alive for the whole ReadPreset call.
  Section(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The top section has an empty path, so its keys stand bare, while nested ones are joined with
  // dots: gradient, then levels, then black give gradient.levels.black.
  std::string PathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  [[noreturn]] void Fail(std::string_view key, const std::string& problem) const {
    throw PresetError(Quoted(PathOf(key)) + " " + problem);
  }

  // Refuses the first key outside the list and names the accepted ones, so a misspelt key is
  // reported rather than silently ignored by the readers, which look up just the keys they know.
  void Allow(std::initializer_list<std::string_view> keys) const {
    for (const auto& item : object_.items()) {
      if (std::find(keys.begin(), keys.end(), item.key()) != keys.end()) continue;
      std::string known;
      for (std::string_view key : keys) known += (known.empty() ? "" : ", ") + std::string(key);
      throw PresetError("unknown key " + Quoted(PathOf(item.key())) + " (" +
                        (path_.empty() ? std::string("a preset") : Quoted(path_)) + " takes " +
                        known + ")");
    }
  }

  // A null value counts as present: the pointer is set and the typed readers then refuse it. Only
  // a missing key gives nullptr, which they pass on as nullopt.
  const Json* Find(std::string_view key) const {
    const auto found = object_.find(std::string(key));
    return found == object_.end() ? nullptr : &*found;
  }

  std::optional<bool> Bool(std::string_view key) const {
    const Json* value = Find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) Fail(key, "must be true or false, not " + TypeOf(*value));
    return value->get<bool>();
  }

  std::optional<double> Number(std::string_view key, double min, double max) const {
    const Json* value = Find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) Fail(key, "must be a number, not " + TypeOf(*value));
    const auto number = value->get<double>();
    // Both bounds are accepted. Written as a negated test so that a NaN, for which these
    // comparisons are false, would be refused too.
    if (!(number >= min && number <= max)) {
      Fail(key, Shortest(number) + " is out of range; it takes " + Shortest(min) + " to " +
                    Shortest(max));
    }
    return number;
  }

  std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max) const {
    const Json* value = Find(key);
    if (value == nullptr) return std::nullopt;
    // Goes by how the number was written: 24 is an integer to the parser, while 24.0 is a double
    // and is refused.
    if (!value->is_number_integer()) {
      Fail(key, "must be a whole number, not " + TypeOf(*value));
    }
    // The parser stores whole numbers without a minus sign as unsigned. Those are held against max
    // before the cast to int64_t, so 18446744073709551615 fails there instead of turning into -1
    // and being judged by min. The cast of max relies on it not being negative.
    const bool in_range =
        value->is_number_unsigned()
            ? value->get<uint64_t>() <= uint64_t(max) && int64_t(value->get<uint64_t>()) >= min
            : value->get<int64_t>() >= min && value->get<int64_t>() <= max;
    if (!in_range) {
      Fail(key, value->dump() + " is out of range; it takes " + std::to_string(min) + " to " +
                    std::to_string(max));
    }
    return value->get<int64_t>();
  }

  std::optional<std::string> String(std::string_view key) const {
    const Json* value = Find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) Fail(key, "must be a text, not " + TypeOf(*value));
    return value->get<std::string>();
  }

  // One of names, in any letter case.
  std::optional<std::string> Choice(std::string_view key,
                                    std::initializer_list<std::string_view> names) const {
    const auto text = String(key);
    if (!text) return std::nullopt;
    const std::string lower = Lower(*text);
    if (std::find(names.begin(), names.end(), lower) == names.end()) {
      Fail(key, "takes " + Choices(names) + ", not " + Quoted(*text));
    }
    // The lower-case spelling is returned, so callers can compare it or hand it to a parser
    // without folding it again.
    return lower;
  }

  std::optional<Section> Object(std::string_view key) const {
    const Json* value = Find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) Fail(key, "must be an object, not " + TypeOf(*value));
    return Section(*value, PathOf(key));
  }

  const Json& json() const { return object_; }

  static std::string TypeOf(const Json& value) {
    if (value.is_boolean()) return "true or false";
    if (value.is_number()) return "a number (" + value.dump() + ")";
    if (value.is_string()) return "a text";
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    return "null";
  }

 private:
  const Json& object_;
  std::string path_;
};

// Parses the text, refusing a key given twice in one object (nlohmann::json would keep the last).
Json ParseJson(std::string_view text) {
  // One set of keys per object now open, innermost last, so the same key may appear in two
  // different objects, nested or side by side.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const Json::parser_callback_t note_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // The first duplicate is kept and reported after parsing, so a syntax error further on in
      // the text takes precedence over it.
      if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  Json root;
  try {
    root = Json::parse(text.begin(), text.end(), note_keys);
  } catch (const Json::exception& error) {  // a parse error, or a number beyond a double
    std::string message = error.what();
    const size_t bracket = message.find("] ");  // "[json.exception.parse_error.101] parse error..."
    if (message.rfind("[json.exception", 0) == 0 && bracket != message.npos) {
      message.erase(0, bracket + 2);
    }
    throw PresetError("not valid JSON: " + message);
  }
  if (!duplicate.empty()) throw PresetError("the key " + Quoted(duplicate) + " is given twice");
  if (!root.is_object()) throw PresetError("a preset is a JSON object, {...}");
  return root;
}

bool IsCompletion(const SliderSetting& slider) {
  return Lower(slider.name) == "completion";
}

GradientGenerator ReadGenerator(const Section& section) {
  // The kind is read before Allow because it decides which other keys are accepted: angle goes
  // with linear and is refused with radial.
  const auto kind = section.Choice("kind", {"linear", "radial", "noise"});
  if (!kind) section.Fail("kind", "is missing: give \"linear\", \"radial\" or \"noise\"");
  GradientGenerator generator;
  if (*kind == "linear") {
    section.Allow({"kind", "angle"});
    generator.kind = GradientGenerator::Kind::kLinear;
    generator.angle_degrees = section.Number("angle", -1e6, 1e6).value_or(0.0);
  } else if (*kind == "radial") {
    section.Allow({"kind", "centre_x", "centre_y"});
    generator.kind = GradientGenerator::Kind::kRadial;
    generator.centre_x = section.Number("centre_x", -10.0, 10.0).value_or(0.5);
    generator.centre_y = section.Number("centre_y", -10.0, 10.0).value_or(0.5);
  } else {
    section.Allow({"kind", "feature_size", "seed"});
    generator.kind = GradientGenerator::Kind::kNoise;
    generator.feature_size = section.Number("feature_size", 1.0, 100000.0).value_or(64.0);
    if (const Json* seed = section.Find("seed")) {
      // Read apart from Integer, whose int64_t would cut off the upper half of the seed's range:
      // this test takes whole numbers up to 18446744073709551615 and refuses -1 and 1.0.
      if (!seed->is_number_unsigned()) {
        section.Fail("seed", "must be a whole number from 0 up, not " + Section::TypeOf(*seed));
      }
      generator.seed = seed->get<uint64_t>();
    }
  }
  return generator;
}

void ReadGradient(const Section& section, const fs::path& file, RenderOptions& render) {
  section.Allow({"file", "generator", "none", "invert", "levels", "fit", "equalize"});
  // Counts the keys present, whatever their values, so giving two sources is refused even when one
  // of them is "none" set to false.
  const int sources = int(section.Find("file") != nullptr) +
                      int(section.Find("generator") != nullptr) +
                      int(section.Find("none") != nullptr);
  if (sources > 1) {
    throw PresetError(
        "\"gradient\" takes one of \"file\", \"generator\" and \"none\", not several");
  }
  if (const auto path = section.String("file")) {
    if (path->empty()) section.Fail("file", "needs a file name");
    fs::path gradient_file(*path);
    // A relative name is taken from the preset's folder, not the working folder: maps/g.png in
    // looks/a.json becomes looks/maps/g.png. PresetText writes names to match.
    if (gradient_file.is_relative()) gradient_file = file.parent_path() / gradient_file;
    render.gradient = {LayerChoice::Kind::kFile, gradient_file};
    // A generator left from earlier options has to go, as PresetText looks at it before the
    // layer's kind and would save it in place of the file.
    render.gradient_generator.reset();
  } else if (const auto generator = section.Object("generator")) {
    render.gradient_generator = ReadGenerator(*generator);
    render.gradient = {LayerChoice::Kind::kGenerated, {}};
  } else if (const auto none = section.Bool("none")) {
    if (!*none)
      section.Fail("none", "is true when there is no gradient layer; leave it out otherwise");
    render.gradient = {LayerChoice::Kind::kNone, {}};
    render.gradient_generator.reset();
  }
  // Lets NoteCommandLineOption drop this source when --gradient or --gradient-gen follows. With no
  // source key, the mark and the earlier gradient stay as they were.
  if (sources == 1) render.preset_marks.gradient_source = true;

  if (const auto invert = section.Bool("invert")) render.shaping.invert = *invert;
  if (const auto equalize = section.Bool("equalize")) render.shaping.equalize = *equalize;
  if (const auto fit = section.Choice("fit", {"stretch", "fit", "fill", "tile"})) {
    // Choice has limited the name to those in the list, and ParseGradientFit has to know each of
    // them, because its result is used without a check.
    render.shaping.fit = *ParseGradientFit(*fit);
  }
  if (const auto levels = section.Object("levels")) {
    levels->Allow({"black", "white", "gamma"});
    // Keys left out take the defaults given here, not the levels set earlier. The order is tested
    // afterwards, so black 1 on its own is refused: white is then 1 as well.
    GradientLevels read;
    read.black = levels->Number("black", 0.0, 1.0).value_or(0.0);
    read.white = levels->Number("white", 0.0, 1.0).value_or(1.0);
    read.gamma = levels->Number("gamma", kMinGamma, kMaxGamma).value_or(1.0);
    if (!(read.black < read.white)) {
      levels->Fail("black", "must be below \"white\" (" + Shortest(read.black) + " is not below " +
                                Shortest(read.white) + ")");
    }
    render.shaping.levels = read;
  }
}

void ReadSequence(const Section& section, RenderOptions& render) {
  section.Allow({"frames", "from", "to", "easing", "hold"});
  const auto frames = section.Integer("frames", 1, kMaxFrames);
  if (!frames) section.Fail("frames", "is missing: a sequence needs its frame count");
  render.frame_count = *frames;
  // Missing ends become unset here, clearing what earlier options gave: the sequence is replaced
  // as a whole.
  render.completion_from = section.Number("from", 0.0, 100.0);
  render.completion_to = section.Number("to", 0.0, 100.0);
  // Reset before reading, so an earlier hold cannot outlive the easing it belonged to.
  render.easing = {};
  if (const auto easing =
          section.Choice("easing", {"linear", "in", "out", "in-out", "hold-start", "hold-end"})) {
    render.easing.kind = *ParseEasingKind(*easing);
  }
  if (const auto hold = section.Integer("hold", 0, kMaxFrames)) {
    if (!IsHold(render.easing.kind)) {
      section.Fail("hold", "goes with the easing \"hold-start\" or \"hold-end\"");
    }
    // Holding uses up frame steps, and 10 frames have 9 steps between them; some must remain for
    // the movement.
    if (!transition::HoldLeavesAStep({render.easing.kind, *hold}, *frames)) {
      section.Fail("hold", std::to_string(*hold) + " leaves no frame step to move in; " +
                               std::to_string(*frames) + " frames have " +
                               std::to_string(*frames - 1));
    }
    render.easing.hold = *hold;
  }
  // CheckLookOptions uses this mark to tell a preset's sequence from one given with -n when
  // "Completion" is also set.
  render.preset_marks.sequence = true;
}

void ReadRendering(const Section& section, RenderOptions& render) {
  section.Allow({"depth", "quality", "resolution", "pixel_aspect", "png_compression"});
  if (const auto compression = section.Choice("png_compression", {"fast", "default", "smallest"})) {
    render.png_compression = *compression == "fast"      ? imaging::PngCompression::kFast
                             : *compression == "default" ? imaging::PngCompression::kDefault
                                                         : imaging::PngCompression::kSmallest;
  }
  if (const Json* depth = section.Find("depth")) {
    // The integer test is needed beside the comparisons, as by value alone 8.0 would equal 8.
    if (!depth->is_number_integer() || (*depth != 8 && *depth != 16)) {
      section.Fail("depth", "takes 8 or 16, not " + depth->dump());
    }
    render.depth = depth->get<int>();
  }
  if (const auto quality = section.Choice("quality", {"standard", "high"})) {
    render.quality = *quality == "high" ? Quality::kHigh : Quality::kStandard;
  }
  if (const auto resolution = section.Choice("resolution", {"full", "half", "third", "quarter"})) {
    render.downsample = *transition::ParseResolution(*resolution);
  }
  if (const auto aspect = section.String("pixel_aspect")) {
    // For 10/11 the halves are 10 and 11. Without a slash, substr takes the whole text as the
    // numerator and the denominator is 1, so 2 means 2/1.
    const size_t slash = aspect->find('/');
    const auto num = ParseInteger(std::string_view(*aspect).substr(0, slash));
    const auto den = slash == aspect->npos
                         ? std::optional<int64_t>(1)
                         : ParseInteger(std::string_view(*aspect).substr(slash + 1));
    // The limit also makes the narrowing casts below lossless, as 1000000 fits in 32 bits.
    if (!num || !den || *num < 1 || *den < 1 || *num > 1000000 || *den > 1000000) {
      section.Fail(
          "pixel_aspect",
          "takes a ratio \"N/D\" of whole numbers from 1 to 1000000, not " + Quoted(*aspect));
    }
    render.pixel_aspect_num = int32_t(*num);
    render.pixel_aspect_den = uint32_t(*den);
  }
}

// The look of a video render; the clips themselves, ffmpeg and --skip-existing stay per run.
// A preset's value of one of the video options the command line parses, read by the same parser
// (so the same values are taken and refused): a text as it is, a number as its shortest text.
void ReadVideoOption(const Section& section, std::string_view key, const std::string& option,
                     RenderOptions& render) {
  const Json* value = section.Find(key);
  if (value == nullptr) return;
  std::string text;
  if (value->is_string()) {
    text = value->get<std::string>();
  } else if (value->is_number()) {
    // The text should look as a user would type it: Shortest gives "18" for 18 and "0.5" for 0.5.
    text = Shortest(value->get<double>());
  } else {
    section.Fail(key, "must be a number or a text, not " + Section::TypeOf(*value));
  }
  std::optional<std::string> error;
  // The callback hands over the preset's text where the command line would supply the option's
  // value. A message comes back in error and is wrapped with the key's path.
  ParseVideoOption(
      option, false, [&]() -> std::optional<std::string> { return text; }, render, error);
  if (error) section.Fail(key, "(" + *error + ")");
}

void ReadVideo(const Section& section, RenderOptions& render) {
  section.Allow({"overlap", "fps", "size", "codec", "offset", "audio", "clip_fit", "crf", "bitrate",
                 "encoder_preset"});
  ReadVideoOption(section, "offset", "--offset", render);
  ReadVideoOption(section, "audio", "--audio", render);
  ReadVideoOption(section, "clip_fit", "--clip-fit", render);
  ReadVideoOption(section, "crf", "--crf", render);
  ReadVideoOption(section, "bitrate", "--bitrate", render);
  ReadVideoOption(section, "encoder_preset", "--encoder-preset", render);
  if (const auto overlap = section.Number("overlap", 0.0, 3600.0)) {
    if (!(*overlap > 0.0)) section.Fail("overlap", "must be more than 0 seconds");
    render.video.overlap_seconds = *overlap;
  }
  if (const auto fps = section.String("fps")) {
    const auto rate = video::ParseRate(*fps);
    if (!rate)
      section.Fail("fps",
                   "takes a frame rate such as \"25\" or \"30000/1001\", not " + Quoted(*fps));
    render.video.fps = FrameRate{rate->num, rate->den};
  }
  if (const auto size = section.String("size")) {
    const size_t x = size->find('x');
    const auto width = ParseInteger(std::string_view(*size).substr(0, x));
    // Without an x there is no height, and the nullopt leads to the refusal below: 1920x1080 gives
    // both numbers, 1920 alone fails.
    const auto height =
        x == size->npos ? std::nullopt : ParseInteger(std::string_view(*size).substr(x + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > 16384 || *height > 16384) {
      section.Fail("size", "takes \"WIDTHxHEIGHT\", each 1 to 16384, not " + Quoted(*size));
    }
    render.video.size = FrameSize{int32_t(*width), int32_t(*height)};
  }
  if (const auto codec =
          section.Choice("codec", {"h264", "h264-10", "hevc", "hevc-10", "prores", "prores-4444",
                                   "dnxhr-hq", "dnxhr-hqx", "dnxhr-444", "vp9", "lossless"})) {
    // The names offered to Choice must be ones CodecNamed knows, since its result is used
    // unchecked; a further codec is accepted in presets once it is added to the list above.
    render.video.codec = *video::CodecNamed(*codec);
  }
}

// Reads the sections into render, throwing PresetError at the first problem. Some settings may be
// stored by then, which is why ApplyPreset passes a copy.
void ReadPreset(const Json& root, const fs::path& file, RenderOptions& render) {
  const Section top(root, "");
  const Json* version = top.Find("lumivane_preset");
  if (version == nullptr) {
    throw PresetError("not a lumivane preset: it has no \"lumivane_preset\" key");
  }
  if (!version->is_number_integer() || *version < 1) {
    top.Fail("lumivane_preset", "is the preset format's version, 1, not " + version->dump());
  }
  if (*version > kPresetVersion) {
    top.Fail("lumivane_preset",
             version->dump() + " is a newer format than this lumivane reads (1)");
  }
  // The version is judged before the keys, so a preset of a newer format is reported as such and
  // not for a key this reader does not know.
  top.Allow({"lumivane_preset", "parameters", "gradient", "sequence", "rendering", "video"});

  if (const auto parameters = top.Object("parameters")) {
    // Both would set "Completion", so the two together are refused. Without a sequence the
    // parameter is an ordinary slider.
    if (top.Find("sequence") != nullptr) {
      for (const auto& item : parameters->json().items()) {
        if (Lower(item.key()) != "completion") continue;
        throw PresetError(Quoted(parameters->PathOf(item.key())) +
                          " sets one frame's \"Completion\", and \"sequence\" runs it from "
                          "\"sequence.from\" to \"sequence.to\": keep one of them");
      }
    }
    std::map<std::string, std::string> names;  // by letter case, as the effect reads them
    for (const auto& item : parameters->json().items()) {
      if (item.key().empty()) parameters->Fail("", "has a parameter without a name");
      // ParseJson catches a key repeated in the same spelling; this catches Softness beside
      // softness, which differ as JSON keys but not once folded.
      if (const auto [earlier, fresh] = names.emplace(Lower(item.key()), item.key()); !fresh) {
        parameters->Fail(item.key(), "names the same parameter as " +
                                         Quoted(parameters->PathOf(earlier->second)) +
                                         ": give it once");
      }
      if (!item.value().is_number()) {
        parameters->Fail(item.key(), "must be a number, not " + Section::TypeOf(item.value()));
      }
      // The final true marks the slider as the preset's, so that CheckLookOptions can drop a
      // preset's "Completion" in favour of a sequence from the command line.
      SliderSetting slider{
          item.key(), item.value().get<double>(),
          "preset '" + file.string() + "' " + Quoted(parameters->PathOf(item.key())), true};
      const auto same =
          std::find_if(render.sliders.begin(), render.sliders.end(),
                       [&](const SliderSetting& s) { return Lower(s.name) == Lower(slider.name); });
      // Replaces an earlier slider of the same name where it stands instead of adding a second:
      // softness 20 from an option before the preset becomes 35 if the preset says 35.
      if (same != render.sliders.end()) {
        *same = std::move(slider);
      } else {
        render.sliders.push_back(std::move(slider));
      }
    }
  }
  if (const auto gradient = top.Object("gradient")) ReadGradient(*gradient, file, render);
  if (const auto sequence = top.Object("sequence")) ReadSequence(*sequence, render);
  if (const auto rendering = top.Object("rendering")) ReadRendering(*rendering, render);
  if (const auto video = top.Object("video")) ReadVideo(*video, render);
}

// Writes just the keys ReadGenerator accepts for the kind; another kind's keys would be refused by
// its Allow when the preset is loaded.
nlohmann::ordered_json GeneratorJson(const GradientGenerator& generator) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (generator.kind) {
    case GradientGenerator::Kind::kLinear:
      out["kind"] = "linear";
      out["angle"] = generator.angle_degrees;
      break;
    case GradientGenerator::Kind::kRadial:
      out["kind"] = "radial";
      out["centre_x"] = generator.centre_x;
      out["centre_y"] = generator.centre_y;
      break;
    case GradientGenerator::Kind::kNoise:
      out["kind"] = "noise";
      out["feature_size"] = generator.feature_size;
      out["seed"] = generator.seed;
      break;
  }
  return out;
}

}  // namespace

#ifdef _WIN32
std::string ReadPresetFile(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error || !fs::exists(status)) {
    throw std::runtime_error("cannot read the preset '" + file.string() +
                             "': " + (error ? error.message() : std::string("no such file")));
  }
  if (fs::is_directory(status)) {
    throw std::runtime_error("the preset '" + file.string() + "' is a folder");
  }
  if (!fs::is_regular_file(status)) {
    throw std::runtime_error("the preset '" + file.string() + "' is not a regular file");
  }
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) {
    // One byte over the limit is asked for: a file of exactly 1 MiB passes, and a larger one fills
    // the extra byte.
    text.resize(kMaxPresetBytes + 1);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
  }
  // A file shorter than the buffer sets eofbit along with failbit, which is the normal case;
  // failure without eofbit means that opening or reading failed.
  if (!in && !in.eof()) {
    throw std::runtime_error("cannot read the preset '" + file.string() + "'");
  }
  if (text.size() > kMaxPresetBytes) {
    throw std::runtime_error("the preset '" + file.string() + "' is larger than 1 MiB");
  }
  return text;
}
#else
std::string ReadPresetFile(const fs::path& file) {
  // Opened without waiting (a FIFO would wait for a writer), then what was opened is checked.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw std::runtime_error(
        "cannot read the preset '" + file.string() +
        "': " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // fstat asks about the descriptor, so the type tested belongs to the file that will be read,
  // even if the name has meanwhile come to mean another.
  if (::fstat(fd, &status) != 0) {
    throw std::runtime_error("cannot read the preset '" + file.string() +
                             "': " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) {
    throw std::runtime_error("the preset '" + file.string() + "' is a folder");
  }
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error("the preset '" + file.string() +
                             "' is not a regular file (a FIFO, device or socket)");
  }
  std::string text(kMaxPresetBytes + 1, '\0');
  size_t length = 0;
  // read may return less than asked, so it is repeated until the end of the file or a full buffer;
  // a call interrupted by a signal is tried again. Stopping at the full buffer, one byte over the
  // limit, bounds the work on a huge file.
  while (length < text.size()) {
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw std::runtime_error("cannot read the preset '" + file.string() +
                               "': " + std::strerror(errno));
    }
    if (got == 0) break;
    length += size_t(got);
  }
  if (length > kMaxPresetBytes) {
    throw std::runtime_error("the preset '" + file.string() + "' is larger than 1 MiB");
  }
  text.resize(length);
  return text;
}
#endif

// Returns an empty text on success, or else the message to show. Changes are made in a copy and
// moved back at the end, so a preset refused halfway leaves render untouched.
std::string ApplyPreset(std::string_view text, const fs::path& file, RenderOptions& render) {
  RenderOptions applied = render;
  try {
    ReadPreset(ParseJson(text), file, applied);
  } catch (const PresetError& error) {
    return "preset '" + file.string() + "': " + error.what();
  }
  render = std::move(applied);
  return {};
}

std::string ApplyPresetFile(const fs::path& file, const PresetReader& read, RenderOptions& render) {
  std::string text;
  try {
    text = read(file);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception and would otherwise be reported as an unreadable
    // preset.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  }
  return ApplyPreset(text, file, render);
}

std::string PresetText(const RenderOptions& render, const fs::path& preset_file) {
  using Ordered = nlohmann::ordered_json;
  Ordered root = Ordered::object();
  root["lumivane_preset"] = kPresetVersion;
  if (!render.sliders.empty()) {
    Ordered parameters = Ordered::object();
    for (const SliderSetting& slider : render.sliders) parameters[slider.name] = slider.value;
    root["parameters"] = parameters;
  }

  Ordered gradient = Ordered::object();
  if (render.gradient_generator) {
    gradient["generator"] = GeneratorJson(*render.gradient_generator);
  } else if (render.gradient.kind == LayerChoice::Kind::kFile) {
    // Relative to the preset's folder, so the two can move together.
    std::error_code error;
    const fs::path absolute = fs::absolute(render.gradient.file, error);
    const fs::path folder = fs::absolute(preset_file, error).parent_path();
    // Worked out from the spelling alone: for looks/a.json, looks/maps/g.png becomes maps/g.png.
    // If there is no relative way, as between Windows drives, the absolute path results; on an
    // error the name is saved as given.
    const fs::path relative = error ? fs::path() : absolute.lexically_proximate(folder);
    gradient["file"] = (relative.empty() ? render.gradient.file : relative).generic_string();
  } else if (render.gradient.kind == LayerChoice::Kind::kNone) {
    gradient["none"] = true;
  }
  // A declared default writes no source key at all, so loading the preset leaves the gradient's
  // source alone. The switches are written even when off, so that loading turns them off again.
  gradient["invert"] = render.shaping.invert;
  gradient["fit"] = std::string(GradientFitName(render.shaping.fit));
  gradient["equalize"] = render.shaping.equalize;
  if (render.shaping.levels) {
    gradient["levels"] = {{"black", render.shaping.levels->black},
                          {"white", render.shaping.levels->white},
                          {"gamma", render.shaping.levels->gamma}};
  }
  root["gradient"] = gradient;

  if (render.frame_count) {
    Ordered sequence = Ordered::object();
    sequence["frames"] = *render.frame_count;
    if (render.completion_from) sequence["from"] = *render.completion_from;
    if (render.completion_to) sequence["to"] = *render.completion_to;
    sequence["easing"] = std::string(EasingName(render.easing.kind));
    if (render.easing.hold) sequence["hold"] = *render.easing.hold;
    root["sequence"] = sequence;
  }

  Ordered rendering = Ordered::object();
  if (render.depth) rendering["depth"] = *render.depth;
  rendering["quality"] = render.quality == Quality::kHigh ? "high" : "standard";
  // Indexed by the enum's value, so the names must stay in its order; the same goes for the audio
  // names below.
  const char* compressions[] = {"fast", "default", "smallest"};
  rendering["png_compression"] = compressions[int(render.png_compression)];
  rendering["resolution"] = std::string(transition::ResolutionName(render.downsample));
  rendering["pixel_aspect"] =
      std::to_string(render.pixel_aspect_num) + "/" + std::to_string(render.pixel_aspect_den);
  root["rendering"] = rendering;

  const VideoOptions& video = render.video;
  // The section is left out when none of these settings has been changed, so a preset saved for
  // still pictures need not carry it.
  if (video.overlap_seconds || video.fps || video.size || video.codec != VideoCodec::kH264 ||
      video.offset_seconds || video.audio || video.clip_fit != ClipFit::kFit ||
      video.encoder != video::EncoderChoices{}) {
    Ordered out = Ordered::object();
    if (video.overlap_seconds) out["overlap"] = *video.overlap_seconds;
    if (video.fps)
      out["fps"] = std::to_string(video.fps->num) + "/" + std::to_string(video.fps->den);
    if (video.size) {
      out["size"] = std::to_string(video.size->width) + "x" + std::to_string(video.size->height);
    }
    out["codec"] = std::string(video::CodecName(video.codec));
    if (video.offset_seconds) out["offset"] = *video.offset_seconds;
    if (video.audio) {
      const char* audio[] = {"mix", "first", "second", "none"};
      out["audio"] = audio[int(*video.audio)];
    }
    if (video.clip_fit != ClipFit::kFit) {
      out["clip_fit"] = video.clip_fit == ClipFit::kFill ? "fill" : "stretch";
    }
    if (video.encoder.crf) out["crf"] = *video.encoder.crf;
    if (video.encoder.bitrate) out["bitrate"] = *video.encoder.bitrate;
    if (video.encoder.preset) out["encoder_preset"] = *video.encoder.preset;
    root["video"] = out;
  }
  return root.dump(2) + "\n";  // throws for a name or path that is not UTF-8
}

// Turns both kinds of failure into ToolError: settings that cannot be made into JSON and a file
// that cannot be written. The closing note goes to stderr, and quiet drops it.
void SavePresetFile(const fs::path& file, const RenderOptions& render, bool overwrite, bool quiet) {
  std::string text;
  try {
    text = PresetText(render, file);
  } catch (const Json::exception&) {
    throw ToolError("cannot save the preset '" + file.string() +
                        "': a parameter name or file name in it is not valid UTF-8",
                    kExitFailure);
  }
  try {
    imaging::WriteFileAtomically(
        file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), overwrite);
  } catch (const imaging::ImageError& error) {
    std::string message = error.what();
    std::error_code ignored;
    // The option is suggested just where it would help: the file is there and replacing it was not
    // allowed. The error_code form keeps a failed lookup from throwing inside the handler.
    if (!overwrite && fs::exists(file, ignored)) message += " (use --overwrite to replace it)";
    throw ToolError(message, kExitFailure);
  }
  if (!quiet) std::fprintf(stderr, "preset: %s\n", file.string().c_str());
}

// Returns whether the name is one of these options, not whether its value was good: a bad value
// also gives true, with the message in error. false leaves the option to the caller.
bool ParseLookOption(const std::string& name, const std::optional<std::string>& inline_value,
                     const std::function<std::optional<std::string>()>& take_value,
                     RenderOptions& render, std::string* error) {
  auto flag = [&](bool& target, bool value) {
    if (inline_value) {
      *error = name + " takes no value";
    } else {
      target = value;
    }
    return true;
  };
  if (name == "--gradient-invert") return flag(render.shaping.invert, true);
  if (name == "--no-gradient-invert") return flag(render.shaping.invert, false);
  if (name == "--gradient-equalize") return flag(render.shaping.equalize, true);
  if (name == "--no-gradient-equalize") return flag(render.shaping.equalize, false);
  const bool known = name == "--gradient-levels" || name == "--gradient-fit" ||
                     name == "--easing" || name == "--hold" || name == "--save-preset";
  // Has to come before take_value, so that an option this function does not know keeps its value
  // for whoever parses it.
  if (!known) return false;
  const std::optional<std::string> value = take_value();
  if (!value) return true;  // the parser has the error
  if (name == "--gradient-levels") {
    if (Lower(*value) == "none") {
      render.shaping.levels.reset();
      return true;
    }
    auto levels = ParseGradientLevels(*value);
    if (auto* message = std::get_if<std::string>(&levels)) {
      *error = *message;
    } else {
      render.shaping.levels = std::get<GradientLevels>(levels);
    }
  } else if (name == "--gradient-fit") {
    const auto fit = ParseGradientFit(Lower(*value));
    if (!fit) {
      *error = "--gradient-fit takes fit, fill, stretch or tile";
    } else {
      render.shaping.fit = *fit;
    }
  } else if (name == "--easing") {
    const auto kind = ParseEasingKind(Lower(*value));
    if (!kind) {
      *error = "--easing takes linear, in, out, in-out, hold-start or hold-end";
    } else {
      render.easing.kind = *kind;
    }
  } else if (name == "--hold") {
    const auto hold = ParseInteger(*value);
    // Checks the range alone; whether the easing takes a hold and the frame count leaves room for
    // it waits for CheckLookOptions, as those options may still follow.
    if (!hold || *hold < 0 || *hold > kMaxFrames) {
      *error = "--hold takes a number of frame steps from 0 to " + std::to_string(kMaxFrames);
    } else {
      render.easing.hold = *hold;
    }
  } else {
    if (value->empty()) {
      *error = name + " needs a file name";
    } else {
      render.save_preset = *value;
    }
  }
  return true;
}

// Must run before the option's own value is stored, since the reset would wipe it; clearing the
// mark keeps a second --gradient from resetting again. For -n and --sequence the preset's from, to
// and easing are not touched here; losing the mark makes the sequence count as the command line's.
void NoteCommandLineOption(std::string_view name, RenderOptions& render) {
  if ((name == "--gradient" || name == "--gradient-gen") && render.preset_marks.gradient_source) {
    render.gradient = {};
    render.gradient_generator.reset();
    render.preset_marks.gradient_source = false;
  } else if (name == "-n" || name == "--sequence") {
    render.preset_marks.sequence = false;
  }
}

// Settles, once all options are in, what depends on several of them, then returns the first
// conflict or an empty text. It changes render, so it has to run before the settings are used.
std::string CheckLookOptions(RenderOptions& render) {
  const bool completion_given =
      std::any_of(render.sliders.begin(), render.sliders.end(),
                  [](const SliderSetting& s) { return !s.from_preset && IsCompletion(s); });
  // One "Completion" typed by the user turns a preset's sequence into a single frame. The easing
  // goes too, because a non-linear one without a frame count or a clip would be refused below.
  if (render.frame_count && render.preset_marks.sequence && completion_given) {
    render.frame_count.reset();
    render.completion_from.reset();
    render.completion_to.reset();
    render.easing = {};
    render.preset_marks.sequence = false;
  }
  // The opposite case: with -n 24 on the command line, a "Completion" from the preset gives way to
  // the sequence. One typed by the user is not removed.
  if (render.frame_count && !render.preset_marks.sequence) {
    std::erase_if(render.sliders,
                  [](const SliderSetting& s) { return s.from_preset && IsCompletion(s); });
  }

  if (render.shaping.active() && render.gradient.kind == LayerChoice::Kind::kNone) {
    return "--gradient none leaves no gradient to shape";
  }
  if (render.easing.kind != EasingKind::kLinear && !render.frame_count && !render.video.clip_from) {
    return "--easing shapes a sequence's \"Completion\" or a clip transition's overlap; give the "
           "frame count with -n N";
  }
  if (render.easing.hold && !IsHold(render.easing.kind)) {
    return "--hold goes with --easing hold-start or hold-end";
  }
  if (render.frame_count && !transition::HoldLeavesAStep(render.easing, *render.frame_count)) {
    return "a hold of " + std::to_string(*render.easing.hold) +
           " frame steps leaves none to move in: " + std::to_string(*render.frame_count) +
           " frames have " + std::to_string(*render.frame_count - 1);
  }
  return {};
}

}  // namespace lumivane_tool
