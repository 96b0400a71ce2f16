// The loaded effect, its sliders and its renders; see transition.h.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "transition/transition.h"

namespace transition {
namespace {

namespace fs = std::filesystem;

// The value counts 65536ths, so 32768 at precision 1 reads "0.5", or "0.5 %" on a percent slider.
// The clamped precision bounds the length of the text.
std::string FormatFixed(PF_Fixed value, const PF_FixedSliderDef& slider) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(int(slider.precision), 0, 6),
                double(value) / 65536.0);
  std::string shown = text;
  if ((slider.display_flags & PF_ValueDisplayFlag_PERCENT) != 0) shown += " %";
  return shown;
}

// The shortest text that reads back as the same number.
std::string ShortestNumber(double value) {
  char text[64];
  // std::to_chars writes no terminating null, so the string is cut at result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

// ---- Effect ------------------------------------------------------------------------------------

Effect::Effect(const std::optional<fs::path>& module_file) {
  const fs::path file = module_file ? *module_file : DefaultModulePath();
  try {
    module_ = refhost::Module::Load(file);
  } catch (const refhost::HostError& error) {
    // Host errors are turned into this library's Error, so a caller has one type to catch;
    // RenderJob does the same.
    throw Error(Error::Kind::kFailure,
                std::string("cannot load the effect module: ") + error.what());
  }
}

Effect::~Effect() = default;

fs::path Effect::DefaultModulePath() {
  // The host's default names the module beside the running executable.
  const fs::path beside_executable = refhost::Module::DefaultModulePath();
  // Only the file name of the host's default is used from here on; the folders searched start at
  // the binary's own. Without a known binary the host's path is returned unchanged.
  const std::optional<fs::path> binary = imaging::ThisBinary();
  if (!binary) return beside_executable;
  const fs::path name = beside_executable.filename();
  const fs::path folder = binary->parent_path();
  // Beside the binary (the tool), one folder up (a plug-in in its own folder of the build), or
  // where an install puts it (bin/ and lib/lumivane/).
  for (const fs::path& candidate : {folder / name, folder.parent_path() / name,
                                    folder.parent_path() / "lib" / "lumivane" / name,
                                    folder.parent_path() / "lumivane" / name}) {
    // With the error_code overload, a candidate that cannot be examined counts as absent instead
    // of throwing.
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  // No candidate is a regular file, yet a path is still returned; the constructor hands it to
  // Module::Load, where the missing file comes to light.
  return folder / name;
}

// Both names go through Lower, so case does not matter, and the first match wins. The result
// points at an element of params(); CompletionRamp and Scene keep such pointers, so the list must
// outlive them.
const refhost::ParamInfo* Effect::FindParam(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (const refhost::ParamInfo& param : params()) {
    if (Lower(param.name) == wanted) return &param;
  }
  return nullptr;
}

// A missing name and a parameter of another type are refused with the same message. The returned
// reference is subject to the same lifetime as FindParam's pointer.
const refhost::ParamInfo& Effect::RequireParam(std::string_view name, int32_t type,
                                               const std::string& wanted_by) const {
  const refhost::ParamInfo* param = FindParam(name);
  if (param == nullptr || param->type != type) {
    throw Error(Error::Kind::kRequest, wanted_by + " needs a " +
                                           (type == PF_Param_LAYER ? "layer" : "slider") +
                                           " parameter named \"" + std::string(name) +
                                           "\", which this module does not declare");
  }
  return *param;
}

std::string Effect::SliderNames() const {
  std::string names;
  for (const refhost::ParamInfo& param : params()) {
    if (param.type != PF_Param_FIX_SLIDER) continue;
    names += names.empty() ? "\"" : ", \"";
    names += param.name + "\"";
  }
  return names.empty() ? "none" : names;
}

PF_Fixed Effect::SliderValue(const refhost::ParamInfo& param, double value,
                             const std::string& given_as) {
  const PF_FixedSliderDef& slider = param.slider;
  // The value is rounded to a 65536th first and checked after: 12.5 becomes 819200. An input a
  // hair outside the limits that rounds onto one is therefore accepted.
  const double scaled = std::round(value * 65536.0);
  // Also refuses NaN, and keeps the conversion below within PF_Fixed.
  if (!(scaled >= double(slider.valid_min) && scaled <= double(slider.valid_max))) {
    throw Error(Error::Kind::kRequest, given_as + ": \"" + param.name + "\" " +
                                           ShortestNumber(value) + " is out of range; it takes " +
                                           FormatFixed(slider.valid_min, slider) + " to " +
                                           FormatFixed(slider.valid_max, slider));
  }
  return PF_Fixed(scaled);
}

std::map<int32_t, PF_Fixed> Effect::SliderValues(std::span<const SliderSetting> settings) const {
  std::map<int32_t, PF_Fixed> values;
  for (const SliderSetting& setting : settings) {
    const refhost::ParamInfo* param = FindParam(setting.name);
    if (param == nullptr) {
      throw Error(Error::Kind::kRequest, setting.given_as +
                                             ": the module declares no parameter named \"" +
                                             setting.name + "\"; its sliders are " + SliderNames());
    }
    if (param->type != PF_Param_FIX_SLIDER) {
      throw Error(Error::Kind::kRequest,
                  setting.given_as + ": \"" + param->name + "\" is a layer, not a slider");
    }
    // Keyed by the parameter's index, so when two settings name the same slider, even in different
    // case, the later one wins. A bad setting throws, and no partial map is returned.
    values[param->index] = SliderValue(*param, setting.value, setting.given_as);
  }
  return values;
}

// An explicit request for 16 bits fails on a module that renders only 8, while a 16-bit input
// without a request falls back to 8 bits quietly.
refhost::Depth Effect::ChooseDepth(std::optional<int> requested, int input_bits) const {
  if (requested == 16 && !deep()) {
    throw Error(Error::Kind::kRequest, "16 bits per channel: this module renders only 8");
  }
  if (requested) return *requested == 16 ? refhost::Depth::k16 : refhost::Depth::k8;
  return input_bits == 16 && deep() ? refhost::Depth::k16 : refhost::Depth::k8;
}

refhost::HostImage Effect::RenderJob(refhost::RenderJob job, const std::string& what,
                                     refhost::HostImage recycled_output) const {
  // A render the caller stopped ends with the host's code for it, which is no failure.
  bool stopped = false;
  if (job.progress) {
    // The caller's callback is wrapped to remember its latest answer. The wrapper refers to the
    // local variable stopped, so the job must not be used once this function has returned.
    job.progress = [asked = std::move(job.progress), &stopped](int64_t done, int64_t total) {
      stopped = !asked(done, total);
      return !stopped;
    };
  }
  refhost::RenderOutcome outcome;
  try {
    outcome = module_->Render(job, std::move(recycled_output));
  } catch (const refhost::HostError& error) {
    throw Error(Error::Kind::kFailure, "cannot render " + what + ": " + error.what());
  }
  // After a stop the error code is ignored and the output returned as the host left it. The caller
  // has to remember that its own callback asked for the stop, as nothing in the result says so.
  if (outcome.code != PF_Err_NONE && !stopped) {
    throw Error(Error::Kind::kFailure, "the effect failed on " + what + " with error " +
                                           refhost::DescribeError(outcome.code));
  }
  return std::move(outcome.output);
}

// ---- Names and frames --------------------------------------------------------------------------

namespace {
constexpr std::string_view kResolutionNames[] = {"full", "half", "third", "quarter"};
}  // namespace

std::optional<int> ParseResolution(std::string_view name) {
  const std::string lower = Lower(name);
  for (int i = 0; i < 4; ++i) {
    // The position in the table plus one is the divisor: "third" is at 2 and gives 3.
    // ResolutionName reverses this, so the table's order must not change.
    if (lower == kResolutionNames[i]) return i + 1;
  }
  return std::nullopt;
}

std::string_view ResolutionName(int downsample) {
  // Divisors out of range take the nearest name: 0 reads "full" and 9 reads "quarter".
  return kResolutionNames[std::clamp(downsample, 1, 4) - 1];
}

FrameLayout SequenceLayout(int cores, int64_t frame_count, bool threaded, int requested_threads,
                           std::optional<int> frames_setting, int max_frames) {
  FrameLayout layout;
  layout.threads = requested_threads;
  cores = std::max(cores, 1);
  // Without threading, or with fewer than two frames, the layout keeps its default frame count and
  // passes the requested threads through.
  if (!threaded || frame_count < 2) return layout;
  // With 12 cores and 4 threads requested, 12 / 4 = 3 frames run at once; with no request it is 12
  // * 2 / 3 = 8. Two or more cores give at least 2 frames.
  const int chosen = cores < 2               ? 1
                     : requested_threads > 0 ? std::max(2, cores / requested_threads)
                                             : std::max(2, cores * 2 / 3);
  // kMaxFramesInFlight limits only the computed choice; an explicit setting may exceed it. Both
  // are still limited by the number of frames and by max_frames, which counts as at least 1.
  layout.frames =
      int(std::min<int64_t>({frames_setting.value_or(std::min(kMaxFramesInFlight, chosen)),
                             frame_count, std::max(max_frames, 1)}));
  // Only an open thread count is filled in: 12 cores with 8 frames in flight leave 12 - 8 + 1 = 5
  // threads. This must follow the final frame count, not the chosen one.
  if (requested_threads <= 0) layout.threads = std::max(1, cores - layout.frames + 1);
  return layout;
}

FrameTime SequenceFrameTime(int64_t number) {
  FrameTime time;
  // Frame 1 is time 0. The clamp keeps the 64-bit frame number within the host's 32-bit time.
  time.current_time = int32_t(std::clamp<int64_t>(number - 1, 0, INT32_MAX));
  return time;
}

// ---- Sequences ---------------------------------------------------------------------------------

CompletionRamp::CompletionRamp(const Effect& effect, int64_t frame_count,
                               std::optional<double> from, std::optional<double> to,
                               const Easing& easing, const std::string& wanted_by,
                               const std::string& from_given_as, const std::string& to_given_as)
    : completion_(&effect.RequireParam(kCompletionName, PF_Param_FIX_SLIDER, wanted_by)),
      frame_count_(std::max<int64_t>(frame_count, 1)),
      easing_(easing) {
  const PF_FixedSliderDef& slider = completion_->slider;
  // An end that was not given falls back to the slider's own limit. The start may lie above the
  // end; the ramp then runs downwards.
  first_ = from ? Effect::SliderValue(*completion_, *from, from_given_as) : slider.valid_min;
  last_ = to ? Effect::SliderValue(*completion_, *to, to_given_as) : slider.valid_max;
}

PF_Fixed CompletionRamp::At(int64_t number) const {
  // The eased fraction stays within 0 to 1, so the result lies between two values already inside
  // the slider's range and needs no further check.
  return EasedValue(first_, last_, number, frame_count_, easing_);
}

}  // namespace transition
