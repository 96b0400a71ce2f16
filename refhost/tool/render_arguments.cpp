// render's and timing's options; see render_arguments.h.
#include "render_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "help.h"
#include "memory_budget.h"
#include "presets.h"
#include "video_options.h"

namespace lumivane_tool {
namespace {

using transition::kMaxFrameCount;
using transition::kMaxThreads;
using transition::Lower;

// Trims spaces and tabs only. The result is a view into the caller's characters, so those must
// outlive it; text that is all blanks comes back empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The match is case-sensitive, so the caller passes the text through Lower first. Any other word
// gives nullopt, which the caller turns into the option's error.
std::optional<imaging::PngCompression> ParsePngCompression(std::string_view text) {
  if (text == "fast") return imaging::PngCompression::kFast;
  if (text == "default") return imaging::PngCompression::kDefault;
  if (text == "smallest") return imaging::PngCompression::kSmallest;
  return std::nullopt;
}

// "nan", "inf", "-infinity" and the like: text that reads as a number but not a finite one.
bool IsNonFiniteNumber(std::string_view text) {
  // std::from_chars reads a leading minus but not a plus, so the sign is dropped first; "+inf" is
  // then recognised like "inf".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must have been read. "info.mov" starts with "inf" but stops at the "o", so it
  // still counts as a clip's name and not as a number.
  return error == std::errc() && end == text.data() + text.size() && !std::isfinite(value);
}

// Splits "a,b" into its two numbers.
std::optional<std::pair<std::string_view, std::string_view>> SplitPair(std::string_view text,
                                                                       char separator) {
  const size_t at = text.find(separator);
  // Exactly one separator is accepted: "10/11" gives "10" and "11", while "10" and "1/2/3" give
  // nullopt. An empty half is returned as it is, for the caller's number parsing to judge.
  if (at == text.npos || text.find(separator, at + 1) != text.npos) return std::nullopt;
  return std::make_pair(text.substr(0, at), text.substr(at + 1));
}

// Adds one slider value to render.sliders, keeping at most one entry for a name whatever its case.
// given_as is how the user wrote the option; it is stored with the value so that a later clash can
// name both places. Callers may ignore the result, because a failure is also recorded in the
// parser and ends ParseRender's loop.
bool AddSlider(Parser& parser, RenderOptions& render, std::string name, const std::string& text,
               const std::string& given_as) {
  const auto value = ParseNumber(text);
  if (!value) {
    parser.Fail(given_as + ": '" + text + "' is not a number");
    return false;
  }
  for (SliderSetting& earlier : render.sliders) {
    // The short options and --param share this list, so -c 40 followed by --param "completion=50"
    // is caught here as the same slider set twice.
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

// Returns true when a choice was stored, which ParseRender uses to note that --gradient was given.
// "none" in any case means no layer, so a file really called that has to be given with a path,
// such as ./none.
bool ParseLayer(Parser& parser, const std::string& option, const std::string& text,
                LayerChoice& layer) {
  if (text.empty()) {
    parser.Fail(option + " needs a file name or 'none'");
    return false;
  }
  if (Lower(text) == "none") {
    // Only the kind changes here; layer.file keeps whatever an earlier option put there, so the
    // kind must be looked at before the file.
    layer.kind = LayerChoice::Kind::kNone;
  } else {
    layer.kind = LayerChoice::Kind::kFile;
    layer.file = text;
  }
  return true;
}

// Checks that need several options together.
void CheckRenderCombination(Parser& parser, RenderOptions& render, bool gradient_given) {
  // The checks run in order and the first problem ends them, so just one message is reported.
  if (std::string problem = CheckLookOptions(render); !problem.empty()) return parser.Fail(problem);
  // With --save-preset and no output, only the preset is written.
  const bool preset_only = render.output.empty() && render.save_preset;
  if (const auto problem = CheckVideoCombination(render)) return parser.Fail(*problem);
  // A still or sequence from pictures needs -i. A clip in --from stands in for it, and a run that
  // only saves a preset needs no layer at all.
  if (render.input.empty() && !render.video.clip_from && !preset_only) {
    return parser.Fail("render needs the effect's own layer: -i FILE (or clips: --from A --to B)");
  }
  if (render.output.empty() && !preset_only) {
    return parser.Fail("render needs an output: -o FILE or -o PATTERN");
  }
  // gradient_given is also true after --gradient none, so that is refused together with a
  // generator too.
  if (gradient_given && render.gradient_generator) {
    return parser.Fail("give either --gradient or --gradient-gen, not both");
  }
  // The kind is settled only now because options come in any order. Later steps go by the kind:
  // the memory estimate, for instance, counts a generated gradient as one more layer of the
  // frame's size.
  if (render.gradient_generator) render.gradient.kind = LayerChoice::Kind::kGenerated;
  // Giving -n is what makes a sequence, not the number: -n 1 is still a sequence and follows the
  // rules below.
  const bool sequence = render.frame_count.has_value();
  // These two hold only numeric values; a clip's name in --from or --to is stored in render.video
  // and does not trip this check.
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
    // The range was parsed with 1 <= first <= last, so checking the last frame is enough: --frames
    // 20-30 with -n 24 fails because 30 > 24.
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
  // Applies to a still's output as well. RunRender parses the same text again and takes the
  // pattern out with std::get, which would throw if a malformed one got past here.
  if (FramePattern::LooksLikePattern(render.output)) {
    const auto pattern = FramePattern::Parse(render.output);
    if (const auto* message = std::get_if<std::string>(&pattern)) return parser.Fail(*message);
  }
  // Pictures are written in the formats the build has; another ending is neither a picture nor
  // a video this tool writes.
  if (std::filesystem::path(render.output).has_extension() && !IsVideoFile(render.output) &&
      IsClipFile(render.output)) {
    return parser.Fail("-o '" + render.output + "': write a picture (" +
                       imaging::PictureFormatsText() +
                       ") or a video (.mp4, .m4v, .mov, .mkv, .avi, .webm, .mxf)");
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
  // Must come before CheckTimingOptions, which reads the kind to tell a generated gradient,
  // needing the frame's size from -i, from no gradient choice at all.
  if (render.gradient_generator) render.gradient.kind = LayerChoice::Kind::kGenerated;
  std::string problem = CheckLookOptions(render);
  if (problem.empty()) problem = CheckTimingOptions(render);
  if (!problem.empty()) parser.Fail(problem);
}

}  // namespace

// Walks the arguments one option at a time, storing values in options and recording the first
// failure in the parser instead of throwing. Rules that involve several options wait until the
// loop is over, since options may come in any order. read_preset is passed through to
// ApplyPresetFile, so the caller decides how preset files are read.
void ParseRender(Parser& parser, Options& options, const PresetReader& read_preset) {
  RenderOptions& render = options.render;
  bool gradient_given = false;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    // Called only inside the branch that matched, so an option without a value does not swallow
    // the next argument. When it returns nothing the branch stores nothing, and the loop condition
    // stops if the parser has failed.
    auto value = [&]() { return parser.TakeValue(name, inline_value); };
    NoteCommandLineOption(name, render);
    if (name == "-h" || name == "--help") {
      // The command has to be saved before it is replaced. Returning here also skips the
      // combination checks, so help works without an input or output.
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
        // Only the generator is stored; the layer's kind follows in the combination checks, once
        // it is known whether --gradient was given too.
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
        // The first '=' splits the text. "Softness = 12" gives the name "Softness" and the value
        // "12" once both sides are trimmed; without an '=' the name is taken as empty and refused
        // below.
        const size_t equals = v->find('=');
        const std::string_view param_name =
            Trim(std::string_view(*v).substr(0, equals == v->npos ? 0 : equals));
        if (equals == v->npos || param_name.empty()) {
          return parser.Fail(name + " takes NAME=VALUE, as in --param \"Softness=12\"");
        }
        // substr makes a temporary string that Trim's view points into, so the view is copied into
        // a std::string within the same statement.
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
        // Text that reads as a number is a percentage and anything else is a clip's name, so the
        // two uses of --from and --to land in different fields.
        const auto number = ParseNumber(*v);
        if (v->empty()) return parser.Fail(name + " needs a percentage or a clip");
        // Without this check "nan" or "-inf" would fall through to the last branch and be taken
        // for a clip's file name.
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
        // Without a dash, substr(0, npos) is the whole text and last copies first, so "7" means
        // 7-7 and "5-12" means 5 to 12. The upper bound is left to CheckRenderCombination, as -n
        // may come later.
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
        // "none" is stored as the largest value and not left unset, because an unset limit makes
        // FramesInMemory fall back to DefaultMemoryLimit().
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
        // A plain whole number is a ratio over 1, so "2" is stored as 2/1 and "10/11" as 10 and
        // 11. Text with two slashes also yields no pair and goes whole to ParseInteger.
        const auto parts = SplitPair(*v, '/');
        const auto num = ParseInteger(parts ? parts->first : std::string_view(*v));
        const auto den = parts ? ParseInteger(parts->second) : std::optional<int64_t>(1);
        if (!num || !den || *num < 1 || *den < 1 || *num > 1000000 || *den > 1000000) {
          return parser.Fail(
              "--pixel-aspect takes a ratio N/D of whole numbers from 1 to "
              "1000000, as in --pixel-aspect 10/11");
        }
        // The limit of 1000000 on both parts keeps these narrowing casts exact.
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
        // When the preset's mark for the gradient's source is set, an earlier --gradient no longer
        // counts towards the clash with a generator; one given after the preset sets the flag
        // again.
        if (render.preset_marks.gradient_source) gradient_given = false;
      }
    } else if (std::string look_problem;
               ParseLookOption(name, inline_value, value, render, &look_problem)) {
      // ParseLookOption returning true means it took the option, even with a bad value, so the
      // problem text has to be checked here. On false the name goes on to the branches below.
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
      // Reached once the look and video parsers have both declined the name. The suggestion draws
      // on the help of the current command, so render and timing each use their own.
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      return parser.Fail("unexpected argument '" + name + "'");
    }
  }
  // Keeps the first error: the combination checks would otherwise run on half-read options and
  // report a second one.
  if (parser.failed()) return;
  if (options.command == CommandKind::kTiming) {
    return CheckTimingCombination(parser, render, gradient_given);
  }
  CheckRenderCombination(parser, render, gradient_given);
}

std::string CheckTimingOptions(const RenderOptions& render) {
  if (render.output.empty()) {
    // Saving a preset without an output passes at once, so neither an input nor a gradient is
    // required for it.
    return render.save_preset ? std::string() : "timing needs an output picture: -o FILE.png";
  }
  if (FramePattern::LooksLikePattern(render.output)) {
    return "timing writes one picture; give -o FILE.png, not a numbered pattern";
  }
  if (render.gradient.kind == LayerChoice::Kind::kNone) {
    return "--gradient none leaves no gradient to time";
  }
  // With a gradient file -i may be left out. A generated gradient needs it for its size, and with
  // no choice made the own layer is itself the gradient.
  if (render.input.empty() && render.gradient.kind != LayerChoice::Kind::kFile) {
    return render.gradient.kind == LayerChoice::Kind::kGenerated
               ? "timing needs the frame's size for --gradient-gen: give the effect's own layer "
                 "with -i FILE"
               : "timing needs a gradient: --gradient FILE, --gradient-gen SPEC, or -i FILE "
                 "(the effect's own layer is the default gradient)";
  }
  return {};
}

// Parses into fresh Options with the command set to render. Help is not an error here: -h returns
// options whose command has become kHelp, so a caller has to look at the command before treating
// the result as a render.
ParseResult ParseRenderArguments(std::span<const std::string> arguments,
                                 std::vector<bool>* value_positions) {
  Options options;
  options.command = CommandKind::kRender;
  Parser parser(arguments, CommandKind::kRender);
  // Has to be set before ParseRender, since values are taken from the arguments while it runs.
  parser.RecordValuePositions(value_positions);
  ParseRender(parser, options, ReadPresetFile);
  if (parser.failed()) return parser.error();
  return options;
}

}  // namespace lumivane_tool
