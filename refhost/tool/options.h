// The lumivane command line as data: the options of one command, or the message of a usage
// error, as command_parser.h makes them. Records only, so that every part of the tool can hold
// them; values are checked against a module's declared ranges later, once it is loaded.
#ifndef LUMIVANE_REFHOST_TOOL_OPTIONS_H
#define LUMIVANE_REFHOST_TOOL_OPTIONS_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "farm_settings.h"
#include "transition/transition.h"
#include "video_settings.h"

namespace lumivane_tool {

// The library's records of a look, under the names the tool has always used.
using transition::Easing;
using transition::EasingKind;
using transition::GradientFit;
using transition::GradientGenerator;
using transition::GradientLevels;
using transition::GradientShaping;
using transition::ParseInteger;
using transition::ParseNumber;
using transition::Quality;

enum class CommandKind { kHelp, kVersion, kRender, kDemo, kInfo, kTiming, kFarm };

// A layer given on the command line.
struct LayerChoice {
  enum class Kind { kDeclaredDefault, kNone, kFile, kGenerated };
  Kind kind = Kind::kDeclaredDefault;
  std::filesystem::path file;  // kFile
};

// A slider value by the parameter's declared name, in the units the module shows it in.
struct SliderSetting {
  std::string name;
  double value = 0.0;
  std::string given_as;      // the option as typed, for messages
  bool from_preset = false;  // a later command-line option replaces it
};

struct FrameRange {
  int64_t first = 1;  // inclusive, numbered from 1
  int64_t last = 1;
};

// What the last --preset set that a later command-line option replaces as a whole.
struct PresetMarks {
  bool gradient_source = false;  // the gradient file, generator or none
  bool sequence = false;         // frame count, from, to and easing
};

struct RenderOptions {
  std::filesystem::path input;
  LayerChoice reveal;
  LayerChoice gradient;
  std::optional<GradientGenerator> gradient_generator;  // when gradient.kind is kGenerated
  std::vector<SliderSetting> sliders;                   // in command-line order
  // A sequence: "Completion" from completion_from to completion_to over frame_count frames.
  std::optional<int64_t> frame_count;
  std::optional<double> completion_from;
  std::optional<double> completion_to;
  std::optional<FrameRange> frames;  // only these frames of the sequence
  std::optional<int> depth;          // 8 or 16; unset: the input file's depth where possible
  Quality quality = Quality::kHigh;
  // How hard the PNG encoder works on the frames written; every setting is lossless.
  imaging::PngCompression png_compression = imaging::PngCompression::kFast;
  int downsample = 1;  // 1 full, 2 half, 3 third, 4 quarter
  int32_t pixel_aspect_num = 1;
  uint32_t pixel_aspect_den = 1;
  std::string output;  // a file, or a numbered pattern such as frame_%04d.png
  std::optional<std::filesystem::path> contact_sheet;
  std::optional<int> sheet_columns;
  std::optional<int32_t> sheet_cell_width;
  bool overwrite = false;
  bool quiet = false;
  int threads = 0;  // 0: every core
  // --memory-limit: the memory a render may plan to take (unset: DefaultMemoryLimit; "none" is
  // UINT64_MAX).
  std::optional<uint64_t> memory_limit;
  // ---- Video clips and farm chunks (video_options.h) ----
  VideoOptions video;          // clips, overlap, output rate, size and codec, ffmpeg
  bool skip_existing = false;  // --skip-existing: keep frames already written whole
  // ---- Gradient shaping, easing and presets (shaping.h, easing.h, presets.h) ----
  GradientShaping shaping;
  Easing easing;
  std::optional<std::filesystem::path> save_preset;  // --save-preset FILE
  PresetMarks preset_marks;
};

struct DemoOptions {
  std::filesystem::path folder = "lumivane-demo";
  bool overwrite = false;
  bool quiet = false;
  int threads = 0;
};

struct Options {
  CommandKind command = CommandKind::kHelp;
  std::optional<CommandKind> help_for;  // kHelp: the command whose help was asked for
  std::optional<std::filesystem::path> module;
  RenderOptions render;
  DemoOptions demo;
  FarmOptions farm;
};

struct UsageError {
  std::string message;
  std::optional<CommandKind> command;  // to point the user at that command's help
};

using ParseResult = std::variant<Options, UsageError>;

// A --preset file's text; throws std::exception with a message when it cannot be read.
using PresetReader = std::function<std::string(const std::filesystem::path&)>;

// "render", "demo", ...; "help" and "--version" for those two.
std::string_view CommandName(CommandKind command);

// ---- Numbered output names ----------------------------------------------------------------------

// A validated output pattern: exactly one conversion %d, %Nd or %0Nd (N up to 2 digits), and
// %% for a literal percent sign. Frame names are built here, never by printf.
class FramePattern {
 public:
  // Returns the error message for a bad pattern.
  static std::variant<FramePattern, std::string> Parse(std::string_view pattern);
  static bool LooksLikePattern(std::string_view text) { return text.find('%') != text.npos; }

  std::string Format(int64_t frame_number) const;
  // The frame number whose name this is (Format(number) == name), if any.
  std::optional<int64_t> NumberOf(std::string_view name) const;

 private:
  std::string prefix_;
  std::string suffix_;
  int width_ = 0;
  bool zero_pad_ = false;
};

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_OPTIONS_H
