// Command-line parsing for the lumivane tool. Every check that needs no file and no module
// happens here, so that a bad command line fails before any work and with a precise message.
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "memory_budget.h"
#include "presets.h"
#include "timing_map.h"

namespace lumivane_tool {
namespace {

using transition::kMaxFrameCount;
using transition::kMaxThreads;

using transition::Lower;

constexpr std::string_view kCommandList = "render, timing, demo, info or farm";

std::vector<std::string> CommandNames() {
  return {"render", "timing", "demo", "info", "farm", "help"};
}

// " (did you mean --overwrite?)" for the nearest known name, or nothing.
std::string Suggestion(std::string_view given, const std::vector<std::string>& known) {
  const std::string nearest = NearestName(given, known);
  return nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<imaging::PngCompression> ParsePngCompression(std::string_view text) {
  if (text == "fast") return imaging::PngCompression::kFast;
  if (text == "default") return imaging::PngCompression::kDefault;
  if (text == "smallest") return imaging::PngCompression::kSmallest;
  return std::nullopt;
}

// "nan", "inf", "-infinity" and the like: text that reads as a number but not a finite one.
bool IsNonFiniteNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !std::isfinite(value);
}

// Splits "a,b" into its two numbers.
std::optional<std::pair<std::string_view, std::string_view>> SplitPair(std::string_view text,
                                                                       char separator) {
  const size_t at = text.find(separator);
  if (at == text.npos || text.find(separator, at + 1) != text.npos) return std::nullopt;
  return std::make_pair(text.substr(0, at), text.substr(at + 1));
}

// One command's options, read off the argument list.
class Parser {
 public:
  Parser(std::span<const std::string> arguments, CommandKind command)
      : arguments_(arguments), command_(command) {}

  // The next option's value: the text after '=' or the following argument.
  std::optional<std::string> TakeValue(std::string_view option,
                                       const std::optional<std::string>& inline_value) {
    if (inline_value) return inline_value;
    if (next_ >= arguments_.size()) {
      Fail(std::string(option) + " needs a value");
      return std::nullopt;
    }
    if (value_positions_ != nullptr) (*value_positions_)[next_] = true;
    return arguments_[next_++];
  }
  // Marks the arguments taken as option values (for farm, which passes render's options on).
  void RecordValuePositions(std::vector<bool>* positions) {
    value_positions_ = positions;
    if (positions != nullptr) positions->assign(arguments_.size(), false);
  }

  void Fail(std::string message) {
    if (!error_) error_ = UsageError{std::move(message), command_};
  }
  bool failed() const { return error_.has_value(); }
  const UsageError& error() const { return *error_; }

  bool AtEnd() const { return next_ >= arguments_.size(); }
  const std::string& Next() { return arguments_[next_++]; }

 private:
  std::span<const std::string> arguments_;
  size_t next_ = 0;
  CommandKind command_;
  std::optional<UsageError> error_;
  std::vector<bool>* value_positions_ = nullptr;
};

bool AddSlider(Parser& parser, RenderOptions& render, std::string name, const std::string& text,
               const std::string& given_as) {
  const auto value = ParseNumber(text);
  if (!value) {
    parser.Fail(given_as + ": '" + text + "' is not a number");
    return false;
  }
  for (SliderSetting& earlier : render.sliders) {
    if (Lower(earlier.name) == Lower(name)) {
      if (earlier.from_preset) {  // the command line's value replaces a preset's
        earlier = {std::move(name), *value, given_as};
        return true;
      }
      parser.Fail("\"" + name + "\" is set twice (" + earlier.given_as + " and " + given_as + ")");
      return false;
    }
  }
  render.sliders.push_back({std::move(name), *value, given_as});
  return true;
}

bool ParseLayer(Parser& parser, const std::string& option, const std::string& text,
                LayerChoice& layer) {
  if (text.empty()) {
    parser.Fail(option + " needs a file name or 'none'");
    return false;
  }
  if (Lower(text) == "none") {
    layer.kind = LayerChoice::Kind::kNone;
  } else {
    layer.kind = LayerChoice::Kind::kFile;
    layer.file = text;
  }
  return true;
}

// Checks that need several options together.
void CheckRenderCombination(Parser& parser, RenderOptions& render, bool gradient_given) {
  if (std::string problem = CheckLookOptions(render); !problem.empty()) return parser.Fail(problem);
  // With --save-preset and no output, only the preset is written.
  const bool preset_only = render.output.empty() && render.save_preset;
  if (const auto problem = CheckVideoCombination(render)) return parser.Fail(*problem);
  if (render.input.empty() && !render.video.clip_from && !preset_only) {
    return parser.Fail("render needs the effect's own layer: -i FILE (or clips: --from A --to B)");
  }
  if (render.output.empty() && !preset_only) {
    return parser.Fail("render needs an output: -o FILE or -o PATTERN");
  }
  if (gradient_given && render.gradient_generator) {
    return parser.Fail("give either --gradient or --gradient-gen, not both");
  }
  if (render.gradient_generator) render.gradient.kind = LayerChoice::Kind::kGenerated;
  const bool sequence = render.frame_count.has_value();
  if (!sequence && (render.completion_from || render.completion_to)) {
    return parser.Fail(
        "--from and --to set a sequence's \"Completion\"; give the frame count "
        "with -n N");
  }
  if (!sequence && render.frames) return parser.Fail("--frames needs a sequence: -n N");
  if (sequence) {
    for (const SliderSetting& slider : render.sliders) {
      if (Lower(slider.name) == "completion") {
        return parser.Fail(slider.given_as +
                           " sets one frame's \"Completion\"; a sequence runs it from --from "
                           "to --to");
      }
    }
    if (render.frames && render.frames->last > *render.frame_count) {
      return parser.Fail("--frames " + std::to_string(render.frames->first) + "-" +
                         std::to_string(render.frames->last) + " goes past the sequence's " +
                         std::to_string(*render.frame_count) + " frames");
    }
    if (!FramePattern::LooksLikePattern(render.output) && !IsVideoFile(render.output) &&
        !preset_only) {
      return parser.Fail("a sequence needs a numbered output pattern such as -o 'frame_%04d.png'");
    }
  }
  if (FramePattern::LooksLikePattern(render.output)) {
    const auto pattern = FramePattern::Parse(render.output);
    if (const auto* message = std::get_if<std::string>(&pattern)) return parser.Fail(*message);
  }
  // Pictures are written as PNG only; another ending would put PNG data under a wrong name.
  if (std::filesystem::path(render.output).has_extension() && !IsVideoFile(render.output) &&
      IsClipFile(render.output)) {
    return parser.Fail("-o '" + render.output +
                       "': write a PNG file (.png) or a video (.mp4, .m4v, .mov, .mkv, .avi)");
  }
  if (!render.contact_sheet && (render.sheet_columns || render.sheet_cell_width)) {
    return parser.Fail(
        "--sheet-columns and --sheet-width shape a contact sheet; add "
        "--contact-sheet FILE");
  }
}

// timing takes render's options; what it needs beyond them is checked in timing_map.cpp.
void CheckTimingCombination(Parser& parser, RenderOptions& render, bool gradient_given) {
  if (gradient_given && render.gradient_generator) {
    return parser.Fail("give either --gradient or --gradient-gen, not both");
  }
  if (render.gradient_generator) render.gradient.kind = LayerChoice::Kind::kGenerated;
  std::string problem = CheckLookOptions(render);
  if (problem.empty()) problem = CheckTimingOptions(render);
  if (!problem.empty()) parser.Fail(problem);
}

void ParseRender(Parser& parser, Options& options, const PresetReader& read_preset) {
  RenderOptions& render = options.render;
  bool gradient_given = false;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    auto value = [&]() { return parser.TakeValue(name, inline_value); };
    NoteCommandLineOption(name, render);
    if (name == "-h" || name == "--help") {
      options.help_for = options.command;  // render or timing
      options.command = CommandKind::kHelp;
      return;
    }
    const bool takes_no_value = name == "--overwrite" || name == "--quiet" || name == "-q";
    if (takes_no_value && inline_value) return parser.Fail(name + " takes no value");
    if (name == "-i" || name == "--input") {
      if (auto v = value()) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        render.input = *v;
      }
    } else if (name == "--reveal") {
      if (auto v = value()) ParseLayer(parser, name, *v, render.reveal);
    } else if (name == "--gradient") {
      if (auto v = value()) gradient_given = ParseLayer(parser, name, *v, render.gradient);
    } else if (name == "--gradient-gen") {
      if (auto v = value()) {
        auto generator = transition::ParseGradientGenerator(*v);
        if (auto* message = std::get_if<std::string>(&generator)) return parser.Fail(*message);
        render.gradient_generator = std::get<GradientGenerator>(generator);
      }
    } else if (name == "-c" || name == "--completion") {
      if (auto v = value()) AddSlider(parser, render, "Completion", *v, name);
    } else if (name == "-s" || name == "--softness") {
      if (auto v = value()) AddSlider(parser, render, "Softness", *v, name);
    } else if (name == "-d" || name == "--displacement") {
      if (auto v = value()) AddSlider(parser, render, "Displacement Amount", *v, name);
    } else if (name == "-p" || name == "--param") {
      if (auto v = value()) {
        const size_t equals = v->find('=');
        const std::string_view param_name =
            Trim(std::string_view(*v).substr(0, equals == v->npos ? 0 : equals));
        if (equals == v->npos || param_name.empty()) {
          return parser.Fail(name + " takes NAME=VALUE, as in --param \"Softness=12\"");
        }
        AddSlider(parser, render, std::string(param_name), std::string(Trim(v->substr(equals + 1))),
                  name + " \"" + std::string(param_name) + "\"");
      }
    } else if (name == "-n" || name == "--sequence") {
      if (auto v = value()) {
        const auto count = ParseInteger(*v);
        if (!count || *count < 1 || *count > kMaxFrameCount) {
          return parser.Fail(name + " takes a frame count from 1 to " +
                             std::to_string(kMaxFrameCount));
        }
        render.frame_count = *count;
      }
    } else if (name == "--from" || name == "--to") {
      if (auto v = value()) {
        const auto number = ParseNumber(*v);
        if (v->empty()) return parser.Fail(name + " needs a percentage or a clip");
        if (!number && IsNonFiniteNumber(*v)) {
          return parser.Fail(name + " takes a finite percentage or a clip, not '" + *v + "'");
        }
        if (number) {
          (name == "--from" ? render.completion_from : render.completion_to) = *number;
        } else {  // a clip: a transition from the end of one clip into the start of another
          (name == "--from" ? render.video.clip_from : render.video.clip_to) = *v;
        }
      }
    } else if (name == "--frames") {
      if (render.frames) return parser.Fail("--frames is given twice; give one range");
      if (auto v = value()) {
        const size_t dash = v->find('-');
        const auto first = ParseInteger(v->substr(0, dash));
        const auto last = dash == v->npos ? first : ParseInteger(v->substr(dash + 1));
        if (!first || !last || *first < 1 || *last < *first) {
          return parser.Fail(
              "--frames takes a range of frame numbers A-B counted from 1, with "
              "A no greater than B, as in --frames 1-24");
        }
        render.frames = FrameRange{*first, *last};
      }
    } else if (name == "--depth") {
      if (auto v = value()) {
        if (*v != "8" && *v != "16") return parser.Fail("--depth takes 8 or 16");
        render.depth = *v == "8" ? 8 : 16;
      }
    } else if (name == "--quality") {
      if (auto v = value()) {
        const std::string quality = Lower(*v);
        if (quality != "standard" && quality != "high") {
          return parser.Fail("--quality takes standard or high");
        }
        render.quality = quality == "high" ? Quality::kHigh : Quality::kStandard;
      }
    } else if (name == "--memory-limit") {
      if (auto v = value()) {
        const std::optional<uint64_t> bytes =
            Lower(*v) == "none" ? std::optional<uint64_t>(UINT64_MAX) : ParseMemorySize(*v);
        if (!bytes) {
          return parser.Fail("--memory-limit takes a size such as 8G, 512M or 1.5G, or none");
        }
        render.memory_limit = *bytes;
      }
    } else if (name == "--png-compression") {
      if (auto v = value()) {
        const std::optional<imaging::PngCompression> compression = ParsePngCompression(Lower(*v));
        if (!compression) return parser.Fail("--png-compression takes fast, default or smallest");
        render.png_compression = *compression;
      }
    } else if (name == "--resolution") {
      if (auto v = value()) {
        const std::optional<int> downsample = transition::ParseResolution(*v);
        if (!downsample) return parser.Fail("--resolution takes full, half, third or quarter");
        render.downsample = *downsample;
      }
    } else if (name == "--pixel-aspect") {
      if (auto v = value()) {
        const auto parts = SplitPair(*v, '/');
        const auto num = ParseInteger(parts ? parts->first : std::string_view(*v));
        const auto den = parts ? ParseInteger(parts->second) : std::optional<int64_t>(1);
        if (!num || !den || *num < 1 || *den < 1 || *num > 1000000 || *den > 1000000) {
          return parser.Fail(
              "--pixel-aspect takes a ratio N/D of whole numbers from 1 to "
              "1000000, as in --pixel-aspect 10/11");
        }
        render.pixel_aspect_num = int32_t(*num);
        render.pixel_aspect_den = uint32_t(*den);
      }
    } else if (name == "-o" || name == "--output") {
      if (auto v = value()) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        render.output = *v;
      }
    } else if (name == "--contact-sheet") {
      if (auto v = value()) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        render.contact_sheet = *v;
      }
    } else if (name == "--sheet-columns") {
      if (auto v = value()) {
        const auto columns = ParseInteger(*v);
        if (!columns || *columns < 1 || *columns > 100) {
          return parser.Fail("--sheet-columns takes a number from 1 to 100");
        }
        render.sheet_columns = int(*columns);
      }
    } else if (name == "--sheet-width") {
      if (auto v = value()) {
        const auto width = ParseInteger(*v);
        if (!width || *width < 8 || *width > 4096) {
          return parser.Fail("--sheet-width takes a cell width from 8 to 4096 pixels");
        }
        render.sheet_cell_width = int32_t(*width);
      }
    } else if (name == "--overwrite") {
      render.overwrite = true;
    } else if (name == "-q" || name == "--quiet") {
      render.quiet = true;
    } else if (name == "--threads") {
      if (auto v = value()) {
        const auto threads = ParseInteger(*v);
        if (!threads || *threads < 0 || *threads > kMaxThreads) {
          return parser.Fail("--threads takes a number from 0 (every core) to " +
                             std::to_string(kMaxThreads));
        }
        render.threads = int(*threads);
      }
    } else if (name == "--preset") {
      if (auto v = value()) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        if (std::string problem = ApplyPresetFile(*v, read_preset, render); !problem.empty()) {
          return parser.Fail(problem);
        }
        if (render.preset_marks.gradient_source) gradient_given = false;
      }
    } else if (std::string look_problem;
               ParseLookOption(name, inline_value, value, render, &look_problem)) {
      if (!look_problem.empty()) return parser.Fail(look_problem);
    } else if (name == "--module") {
      if (auto v = value()) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        options.module = *v;
      }
    } else if (std::optional<std::string> problem;
               ParseVideoOption(name, inline_value.has_value(), value, render, problem)) {
      if (problem) return parser.Fail(*problem);
    } else if (!name.empty() && name[0] == '-') {
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      return parser.Fail("unexpected argument '" + name + "'");
    }
  }
  if (parser.failed()) return;
  if (options.command == CommandKind::kTiming) {
    return CheckTimingCombination(parser, render, gradient_given);
  }
  CheckRenderCombination(parser, render, gradient_given);
}

void ParseDemo(Parser& parser, Options& options) {
  DemoOptions& demo = options.demo;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kDemo;
      return;
    }
    if ((name == "--overwrite" || name == "--quiet" || name == "-q") && inline_value) {
      return parser.Fail(name + " takes no value");
    }
    if (name == "--out") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a folder name");
        demo.folder = *v;
      }
    } else if (name == "--overwrite") {
      demo.overwrite = true;
    } else if (name == "-q" || name == "--quiet") {
      demo.quiet = true;
    } else if (name == "--threads") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        const auto threads = ParseInteger(*v);
        if (!threads || *threads < 0 || *threads > kMaxThreads) {
          return parser.Fail("--threads takes a number from 0 (every core) to " +
                             std::to_string(kMaxThreads));
        }
        demo.threads = int(*threads);
      }
    } else if (name == "--module") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        options.module = *v;
      }
    } else if (!name.empty() && name[0] == '-') {
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      return parser.Fail("unexpected argument '" + name + "'");
    }
  }
}

void ParseInfo(Parser& parser, Options& options) {
  bool positional_seen = false;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kInfo;
      return;
    }
    if (name == "--module") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        if (options.module) return parser.Fail("give the module once");
        options.module = *v;
      }
    } else if (!name.empty() && name[0] == '-') {
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      if (positional_seen || options.module) return parser.Fail("give the module once");
      positional_seen = true;
      options.module = argument;
    }
  }
}

std::optional<CommandKind> CommandByName(std::string_view name) {
  if (name == "render") return CommandKind::kRender;
  if (name == "demo") return CommandKind::kDemo;
  if (name == "info") return CommandKind::kInfo;
  if (name == "timing") return CommandKind::kTiming;
  if (name == "farm") return CommandKind::kFarm;
  return std::nullopt;
}

}  // namespace

OptionText SplitOption(const std::string& argument) {
  if (argument == "-y") return {"--overwrite", std::nullopt};  // as ffmpeg users type it
  if (argument.rfind("--", 0) == 0) {
    const size_t equals = argument.find('=');
    if (equals != argument.npos) return {argument.substr(0, equals), argument.substr(equals + 1)};
  }
  return {argument, std::nullopt};
}

std::string NearestName(std::string_view given, std::span<const std::string> known) {
  // Levenshtein distance over bytes; names are short.
  const auto distance = [](std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::string best;
  size_t best_distance = std::max<size_t>(2, given.size() / 3) + 1;
  for (const std::string& name : known) {
    const size_t d = distance(given, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best;
}

std::vector<std::string> OptionsIn(std::string_view help) {
  std::vector<std::string> names;
  for (size_t at = 0; at < help.size(); ++at) {
    const bool starts = help[at] == '-' && (at == 0 || help[at - 1] == ' ' || help[at - 1] == ',' ||
                                            help[at - 1] == '\n' || help[at - 1] == '[');
    if (!starts) continue;
    size_t end = at + 1;
    while (end < help.size() && (help[end] == '-' || (help[end] >= 'a' && help[end] <= 'z') ||
                                 (help[end] >= '0' && help[end] <= '9'))) {
      ++end;
    }
    const std::string_view name = help.substr(at, end - at);
    const bool letters = name.size() >= 2 && name[1] != ' ' &&
                         name.find_first_of("abcdefghijklmnopqrstuvwxyz") != name.npos;
    if (letters && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
    at = end;
  }
  return names;
}

ParseResult ParseCommandLine(std::span<const std::string> arguments,
                             const PresetReader& read_preset) {
  Options options;
  size_t at = 0;
  // Before the command: help, version, and the module.
  while (at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-') {
    const auto [name, inline_value] = SplitOption(arguments[at]);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      return options;
    }
    if (name == "--version" || name == "-V") {
      options.command = CommandKind::kVersion;
      return options;
    }
    if (name != "--module") {
      return UsageError{
          "unknown option " + name + Suggestion(name, {"--help", "--version", "--module"}),
          std::nullopt};
    }
    std::optional<std::string> value = inline_value;
    if (!value && at + 1 < arguments.size()) value = arguments[++at];
    if (!value || value->empty()) return UsageError{"--module needs a file name", std::nullopt};
    options.module = *value;
    ++at;
  }
  if (at >= arguments.size()) {
    return UsageError{"no command given; use " + std::string(kCommandList), std::nullopt};
  }
  const std::string& command_name = arguments[at++];
  if (command_name == "help") {
    options.command = CommandKind::kHelp;
    if (at < arguments.size()) {
      options.help_for = CommandByName(arguments[at]);
      if (!options.help_for) {
        return UsageError{"no such command '" + arguments[at] + "'" +
                              Suggestion(arguments[at], CommandNames()) + "; use " +
                              std::string(kCommandList),
                          std::nullopt};
      }
    }
    return options;
  }
  const auto command = CommandByName(command_name);
  if (!command) {
    return UsageError{"unknown command '" + command_name + "'" +
                          Suggestion(command_name, CommandNames()) + "; use " +
                          std::string(kCommandList),
                      std::nullopt};
  }
  options.command = *command;
  if (*command == CommandKind::kFarm) {
    if (auto error = ParseFarmCommand(arguments.subspan(at), options)) return *error;
    return options;
  }
  Parser parser(arguments.subspan(at), *command);
  switch (*command) {
    case CommandKind::kRender:
    case CommandKind::kTiming:
      ParseRender(parser, options, read_preset);
      break;
    case CommandKind::kDemo:
      ParseDemo(parser, options);
      break;
    case CommandKind::kInfo:
      ParseInfo(parser, options);
      break;
    default:
      break;
  }
  if (parser.failed()) return parser.error();
  return options;
}

ParseResult ParseRenderArguments(std::span<const std::string> arguments,
                                 std::vector<bool>* value_positions) {
  Options options;
  options.command = CommandKind::kRender;
  Parser parser(arguments, CommandKind::kRender);
  parser.RecordValuePositions(value_positions);
  ParseRender(parser, options, ReadPresetFile);
  if (parser.failed()) return parser.error();
  return options;
}

std::string_view CommandName(CommandKind command) {
  switch (command) {
    case CommandKind::kRender:
      return "render";
    case CommandKind::kDemo:
      return "demo";
    case CommandKind::kInfo:
      return "info";
    case CommandKind::kTiming:
      return "timing";
    case CommandKind::kFarm:
      return "farm";
    case CommandKind::kVersion:
      return "--version";
    case CommandKind::kHelp:
      break;
  }
  return "help";
}

// ---- Frame patterns
// ------------------------------------------------------------------------------

std::variant<FramePattern, std::string> FramePattern::Parse(std::string_view pattern) {
  FramePattern parsed;
  int conversions = 0;
  std::string* literal = &parsed.prefix_;
  const std::string problem = "output pattern '" + std::string(pattern) + "': ";
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      literal->push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      literal->push_back('%');
      ++i;
      continue;
    }
    // A conversion: %d, %Nd or %0Nd.
    size_t j = i + 1;
    bool zero_pad = false;
    if (j < pattern.size() && pattern[j] == '0') {
      zero_pad = true;
      ++j;
    }
    int width = 0;
    int digits = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      // Only two digits are allowed; counting the rest keeps a long run from overflowing.
      if (digits < 2) width = width * 10 + (pattern[j] - '0');
      ++digits;
      ++j;
    }
    if (j >= pattern.size() || pattern[j] != 'd') {
      const std::string_view conversion = pattern.substr(i, j + 1 - i);
      return problem + "'" + std::string(conversion) +
             "' is not a frame number conversion; use %d, %4d or %04d (and %% for a percent "
             "sign)";
    }
    if (digits > 2) {
      return problem + "the frame number's width '" + std::string(pattern.substr(i, j + 1 - i)) +
             "' has more than two digits";
    }
    if (++conversions > 1) return problem + "it has more than one frame number conversion";
    parsed.zero_pad_ = zero_pad;
    parsed.width_ = width;
    literal = &parsed.suffix_;
    i = j;
  }
  if (conversions == 0) return problem + "it needs a frame number conversion such as %04d";
  if (parsed.suffix_.find('/') != std::string::npos) {
    return problem + "the frame number must be in the file name, not in a folder name";
  }
  return parsed;
}

std::optional<int64_t> FramePattern::NumberOf(std::string_view name) const {
  if (name.size() < prefix_.size() + suffix_.size() || !name.starts_with(prefix_) ||
      !name.ends_with(suffix_)) {
    return std::nullopt;
  }
  std::string_view digits =
      name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
  while (!zero_pad_ && !digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  const std::optional<int64_t> number = ParseInteger(digits);
  if (!number || *number < 0 || Format(*number) != name) return std::nullopt;
  return number;
}

std::string FramePattern::Format(int64_t frame_number) const {
  std::string digits = std::to_string(frame_number);
  if (digits.size() < size_t(width_)) {
    digits.insert(0, size_t(width_) - digits.size(), zero_pad_ ? '0' : ' ');
  }
  return prefix_ + digits + suffix_;
}

}  // namespace lumivane_tool
