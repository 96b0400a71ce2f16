// The render, demo and info commands of the lumivane tool, on the reference host.
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>

#include "conversions.h"
#include "easing.h"
#include "gradient_layer.h"
#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "presets.h"
#include "progress.h"
#include "timing_map.h"
#include "video_render.h"

#ifndef LUMIVANE_TOOL_VERSION
#define LUMIVANE_TOOL_VERSION "unknown"
#endif

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

// The names under which the effect declares what the tool's own options drive.
constexpr const char* kCompletionName = "Completion";
constexpr const char* kRevealName = "Layer to Reveal";
constexpr const char* kGradientName = "Gradient Layer";

// The demo: two built-in pictures over built-in noise, "Completion" from 0 to 100 %.
constexpr int32_t kDemoWidth = 480;
constexpr int32_t kDemoHeight = 270;
constexpr int64_t kDemoFrames = 12;
constexpr double kDemoNoiseSize = 90.0;
constexpr uint64_t kDemoNoiseSeed = 11;

constexpr int32_t kDefaultSheetCellWidth = 240;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

double FixedToDouble(PF_Fixed value) {
  return double(value) / 65536.0;
}

std::string FormatNumber(double value, int precision) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(precision, 0, 6), value);
  return text;
}

// The shortest text that reads back as the same number.
std::string ShortestNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string FormatFixed(PF_Fixed value, const PF_FixedSliderDef& slider) {
  std::string text = FormatNumber(FixedToDouble(value), slider.precision);
  if ((slider.display_flags & PF_ValueDisplayFlag_PERCENT) != 0) text += " %";
  return text;
}

std::string FourCharacters(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = char((code >> shift) & 0xFF);
    text.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return text;
}

std::string Hex(uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, value);
  return text;
}

}  // namespace

// ---- Shared with the video and farm commands (declared in commands.h) ------------------------

std::unique_ptr<refhost::Module> LoadModule(const Options& options) {
  const fs::path file = options.module ? *options.module : refhost::Module::DefaultModulePath();
  try {
    return refhost::Module::Load(file);
  } catch (const refhost::HostError& error) {
    std::string message = std::string("cannot load the effect module: ") + error.what();
    if (!options.module) message += " (give another module with --module PATH)";
    throw ToolError(message, kExitFailure);
  }
}

const refhost::ParamInfo* FindParam(const refhost::Module& module, std::string_view name) {
  for (const refhost::ParamInfo& param : module.params()) {
    if (Lower(param.name) == Lower(name)) return &param;
  }
  return nullptr;
}

std::string DeclaredSliderNames(const refhost::Module& module) {
  std::string names;
  for (const refhost::ParamInfo& param : module.params()) {
    if (param.type != PF_Param_FIX_SLIDER) continue;
    names += names.empty() ? "\"" : ", \"";
    names += param.name + "\"";
  }
  return names.empty() ? "none" : names;
}

const refhost::ParamInfo& RequireParam(const refhost::Module& module, std::string_view name,
                                       int32_t type, const std::string& wanted_by) {
  const refhost::ParamInfo* param = FindParam(module, name);
  if (param == nullptr || param->type != type) {
    throw ToolError(wanted_by + " needs a " +
                        (type == PF_Param_LAYER ? std::string("layer") : std::string("slider")) +
                        " parameter named \"" + std::string(name) +
                        "\", which this module does not declare",
                    kExitUsage);
  }
  return *param;
}

// A user value as the slider's fixed-point value, refused outside the declared valid range.
PF_Fixed ToCheckedFixed(const refhost::ParamInfo& param, double value,
                        const std::string& given_as) {
  const PF_FixedSliderDef& slider = param.slider;
  const std::string range =
      FormatFixed(slider.valid_min, slider) + " to " + FormatFixed(slider.valid_max, slider);
  const double scaled = std::round(value * 65536.0);
  if (!(scaled >= double(slider.valid_min) && scaled <= double(slider.valid_max))) {
    throw ToolError(given_as + ": \"" + param.name + "\" " + ShortestNumber(value) +
                        " is out of range; it takes " + range,
                    kExitUsage);
  }
  return PF_Fixed(scaled);
}

imaging::RgbaImage ReadImage(const fs::path& file) {
  try {
    return imaging::ReadPng(file);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
}

imaging::RgbaImage MakeGradient(const GradientGenerator& generator, int32_t width, int32_t height,
                                int bits) {
  switch (generator.kind) {
    case GradientGenerator::Kind::kLinear:
      return imaging::LinearGradient(width, height, generator.angle_degrees, bits);
    case GradientGenerator::Kind::kRadial:
      return imaging::RadialGradient(width, height, generator.centre_x, generator.centre_y, bits);
    case GradientGenerator::Kind::kNoise:
      break;
  }
  return imaging::NoiseGradient(width, height, generator.feature_size, generator.seed, bits);
}

void CheckOutput(const fs::path& file, bool overwrite) {
  try {
    imaging::CheckOutputPath(file, overwrite);
  } catch (const imaging::ImageError& error) {
    std::string message = error.what();
    if (!overwrite && fs::exists(file) && !fs::is_directory(file)) {
      message += " (use --overwrite to replace it)";
    }
    throw ToolError(message, kExitFailure);
  }
}

void WriteImage(const fs::path& file, const imaging::RgbaImage& image, bool overwrite) {
  try {
    imaging::WritePng(file, image, overwrite);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
}

// "Completion" for frame number (from 1) of count frames, evenly from first to last.
PF_Fixed SequenceValue(PF_Fixed first, PF_Fixed last, int64_t number, int64_t count) {
  if (count <= 1) return first;
  const double t = double(number - 1) / double(count - 1);
  return PF_Fixed(std::llround(double(first) + (double(last) - double(first)) * t));
}

refhost::Depth ChooseDepth(const refhost::Module& module, std::optional<int> requested,
                           int input_bits) {
  if (requested == 16 && !module.deep_color_aware()) {
    throw ToolError("--depth 16: this module renders only 8 bits per channel", kExitUsage);
  }
  if (requested) return *requested == 16 ? refhost::Depth::k16 : refhost::Depth::k8;
  return input_bits == 16 && module.deep_color_aware() ? refhost::Depth::k16 : refhost::Depth::k8;
}

namespace {

// ---- Rendering a sequence ----------------------------------------------------------------------

struct PlannedFrame {
  int64_t number = 1;
  PF_Fixed completion = 0;
  fs::path file;
};

struct RenderPlan {
  const refhost::HostImage* input = nullptr;
  std::map<int32_t, refhost::LayerSource> layers;
  std::map<int32_t, PF_Fixed> sliders;
  const refhost::ParamInfo* completion = nullptr;
  std::vector<PlannedFrame> frames;
  int64_t sequence_length = 1;
  refhost::RenderSettings settings;
  std::optional<fs::path> contact_sheet;
  std::optional<int> sheet_columns;
  std::optional<int32_t> sheet_cell_width;
  bool overwrite = false;
  bool quiet = false;
  bool skip_existing = false;  // frames already written whole are kept, not rendered again
};

int ExitForSignal() {
  return 128 + InterruptGuard::Signal();
}

// Frames of a sequence rendered at once when the effect allows it: enough to keep the cores busy
// through each render's single-threaded parts (the blur, the map), few enough to bound the memory
// held (about four frames' worth per render).
constexpr int kMaxFramesInFlight = 6;

struct FrameParallelism {
  int frames = 1;   // renders in flight
  int threads = 0;  // pixel threads of each render's iterate (0: every core)
};

// LUMIVANE_FRAMES_IN_FLIGHT=N (1 to 16) sets the number of renders in flight, 1 rendering the
// frames one after another; otherwise the tool chooses.
std::optional<int> FramesInFlightSetting() {
  const char* setting = std::getenv("LUMIVANE_FRAMES_IN_FLIGHT");
  if (setting == nullptr) return std::nullopt;
  int value = 0;
  const char* end = setting + std::strlen(setting);
  const auto parsed = std::from_chars(setting, end, value);
  if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > 16) {
    return std::nullopt;
  }
  return value;
}

// With every core asked for, one render per two cores: the renders share the host's pool and
// each iterate may use all cores but the other renders' threads, so the busy threads never
// outnumber the cores. With --threads N, as many renders as leave N cores to each.
FrameParallelism ChooseParallelism(const refhost::Module& module, int64_t frame_count,
                                   int requested_threads) {
  FrameParallelism parallelism;
  parallelism.threads = requested_threads;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  if (!module.threaded() || frame_count < 2) return parallelism;
  const int per_render = requested_threads > 0 ? requested_threads : 2;
  const int chosen = cores < 2 ? 1 : std::max(2, cores / per_render);
  parallelism.frames = int(std::min<int64_t>(
      {FramesInFlightSetting().value_or(std::min(kMaxFramesInFlight, chosen)), frame_count}));
  if (requested_threads <= 0) parallelism.threads = std::max(1, cores - parallelism.frames + 1);
  return parallelism;
}

// What became of one planned frame.
struct FrameSlot {
  enum class State { kPending, kRendered, kKept, kStopped, kFailed };
  State state = State::kPending;
  std::vector<uint8_t> encoded;             // the PNG file of a rendered frame
  std::optional<imaging::RgbaImage> image;  // for the contact sheet
  std::exception_ptr error;
};

// WriteImage in two steps: the encoding, done where the frame was rendered, and the file.
std::vector<uint8_t> EncodeImage(const fs::path& file, const imaging::RgbaImage& image) {
  try {
    return imaging::EncodePng(image);
  } catch (const imaging::ImageError& error) {
    throw ToolError("cannot write '" + file.string() + "': " + error.what(), kExitFailure);
  }
}

void WriteEncoded(const fs::path& file, std::span<const uint8_t> encoded, bool overwrite) {
  try {
    imaging::CheckOutputPath(file, overwrite);
    imaging::WriteFileAtomically(file, encoded, overwrite);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
}

int RenderFrames(refhost::Module& module, const RenderPlan& plan) {
  // --skip-existing replaces a frame file only when it is not a whole frame.
  const bool replace = plan.overwrite || plan.skip_existing;
  for (const PlannedFrame& frame : plan.frames) CheckOutput(frame.file, replace);
  if (plan.contact_sheet) CheckOutput(*plan.contact_sheet, plan.overwrite);

  InterruptGuard interrupts;
  ProgressDisplay progress(stderr, ::isatty(STDERR_FILENO) == 1, int64_t(plan.frames.size()),
                           plan.quiet);
  std::vector<imaging::RgbaImage> thumbnails;
  int32_t cell_width = plan.sheet_cell_width.value_or(kDefaultSheetCellWidth);
  const FrameParallelism parallelism =
      ChooseParallelism(module, int64_t(plan.frames.size()), plan.settings.threads);

  // Workers take frames in order, render and encode them; this thread writes the files in order,
  // so the frames on disk are always the first ones, whole. `mutex` guards the slots, the hand-out
  // and the display.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FrameSlot> slots(plan.frames.size());
  size_t next = 0;
  size_t shown = plan.frames.size();  // the frame whose progress the display follows
  bool halt = false;
  int workers_running = parallelism.frames;

  // Each worker renders into the memory of its previous frame.
  const auto render_one = [&](size_t index, refhost::HostImage& spare_output) {
    const PlannedFrame& frame = plan.frames[index];
    FrameSlot slot;
    if (plan.skip_existing) {
      const PF_RationalScale& scale = plan.settings.downsample_x;
      if (auto kept =
              ReadFinishedFrame(frame.file, refhost::DownsampledLength(plan.input->width, scale),
                                refhost::DownsampledLength(plan.input->height, scale))) {
        slot.state = FrameSlot::State::kKept;
        if (plan.contact_sheet) slot.image = std::move(*kept);
        return slot;
      }
    }
    refhost::RenderJob job;
    job.input = plan.input;
    job.layers = plan.layers;
    job.sliders = plan.sliders;
    if (plan.completion != nullptr) job.sliders[plan.completion->index] = frame.completion;
    job.settings = plan.settings;
    job.settings.threads = parallelism.threads;
    job.channels_in_range = true;  // the tool's pictures come from its own conversions
    job.settings.current_time = int32_t(std::min<int64_t>(frame.number - 1, INT32_MAX));
    job.progress = [&, index](int64_t done, int64_t total) {
      std::lock_guard<std::mutex> lock(mutex);
      if (halt) return false;  // an earlier frame failed: this one is not wanted
      if (shown == index) return progress.Update(done, total);
      return !InterruptGuard::Interrupted();
    };
    refhost::RenderOutcome outcome;
    try {
      outcome = module.Render(job, std::move(spare_output));
    } catch (const refhost::HostError& error) {
      throw ToolError("cannot render frame " + std::to_string(frame.number) + ": " + error.what(),
                      kExitFailure);
    }
    if (InterruptGuard::Interrupted()) {  // this frame is incomplete or unwanted
      slot.state = FrameSlot::State::kStopped;
      return slot;
    }
    if (outcome.code != PF_Err_NONE) {
      throw ToolError("the effect failed on frame " + std::to_string(frame.number) +
                          " with error " + refhost::DescribeError(outcome.code),
                      kExitFailure);
    }
    imaging::RgbaImage image = ToRgbaImage(outcome.output);
    spare_output = std::move(outcome.output);
    slot.encoded = EncodeImage(frame.file, image);
    slot.state = FrameSlot::State::kRendered;
    if (plan.contact_sheet) slot.image = std::move(image);
    return slot;
  };
  const auto work = [&] {
    refhost::HostImage spare_output;
    for (;;) {
      size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (halt || next >= slots.size() || InterruptGuard::Interrupted()) break;
        index = next++;
      }
      FrameSlot slot;
      try {
        slot = render_one(index, spare_output);
      } catch (...) {
        slot.state = FrameSlot::State::kFailed;
        slot.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (slot.state == FrameSlot::State::kFailed) halt = true;
        slots[index] = std::move(slot);
      }
      changed.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      --workers_running;
    }
    changed.notify_all();
  };

  std::exception_ptr failure;
  int64_t frames_written = 0;
  {
    std::vector<std::jthread> workers;
    // Stops the hand-out before the workers are joined, also when this thread throws.
    struct Halt {
      std::mutex& mutex;
      bool& halt;
      ~Halt() {
        std::lock_guard<std::mutex> lock(mutex);
        halt = true;
      }
    } stop_at_exit{mutex, halt};
    for (int i = 0; i < parallelism.frames; ++i) workers.emplace_back(work);

    std::unique_lock<std::mutex> lock(mutex);
    for (size_t index = 0; index < slots.size(); ++index) {
      const PlannedFrame& frame = plan.frames[index];
      shown = index;
      progress.StartFrame(frame.number, FixedToDouble(frame.completion));
      changed.wait(lock, [&] {
        return slots[index].state != FrameSlot::State::kPending ||
               (index >= next && workers_running == 0);
      });
      FrameSlot& slot = slots[index];
      if (slot.state == FrameSlot::State::kFailed) {
        failure = slot.error;
        break;
      }
      if (slot.state != FrameSlot::State::kRendered && slot.state != FrameSlot::State::kKept) break;
      if (slot.state == FrameSlot::State::kRendered) {
        WriteEncoded(frame.file, slot.encoded, replace);
        slot.encoded = {};
        ++frames_written;
      }
      progress.FrameWritten(frame.file.string() + (slot.state == FrameSlot::State::kKept
                                                       ? " (kept: it was there already)"
                                                       : ""));
      if (plan.contact_sheet && slot.image) {
        cell_width = std::min(cell_width, slot.image->width);
        thumbnails.push_back(imaging::ScaleToWidth(*slot.image, std::max(cell_width, 1)));
      }
      slot.image.reset();
    }
    halt = true;
    lock.unlock();
  }
  if (failure) std::rethrow_exception(failure);

  if (InterruptGuard::Interrupted()) {
    progress.Note("stopped: " + std::to_string(frames_written) + " complete frame(s) written");
    return ExitForSignal();
  }
  progress.Finish();
  if (plan.contact_sheet) {
    const auto count = int64_t(thumbnails.size());
    const int columns = plan.sheet_columns.value_or(
        int(std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(count)))))));
    // Thumbnails were made before the last frames could narrow the cells; rescale the few
    // that are wider.
    for (imaging::RgbaImage& thumbnail : thumbnails) {
      if (thumbnail.width != cell_width) thumbnail = imaging::ScaleToWidth(thumbnail, cell_width);
    }
    WriteImage(*plan.contact_sheet, imaging::ContactSheet(thumbnails, columns, cell_width),
               plan.overwrite);
    if (!plan.quiet) {
      std::fprintf(stderr, "contact sheet: %s\n", plan.contact_sheet->string().c_str());
    }
  }
  return kExitOk;
}

}  // namespace

// ---- render ------------------------------------------------------------------------------------

int RunRender(const Options& options) {
  const RenderOptions& render = options.render;
  const std::unique_ptr<refhost::Module> module = LoadModule(options);

  RenderPlan plan;
  plan.overwrite = render.overwrite;
  plan.quiet = render.quiet;
  plan.skip_existing = render.skip_existing;
  plan.contact_sheet = render.contact_sheet;
  plan.sheet_columns = render.sheet_columns;
  plan.sheet_cell_width = render.sheet_cell_width;

  // Sliders by declared name, each checked against its valid range.
  for (const SliderSetting& setting : render.sliders) {
    const refhost::ParamInfo* param = FindParam(*module, setting.name);
    if (param == nullptr) {
      throw ToolError(setting.given_as + ": the module declares no parameter named \"" +
                          setting.name + "\"; its sliders are " + DeclaredSliderNames(*module),
                      kExitUsage);
    }
    if (param->type != PF_Param_FIX_SLIDER) {
      throw ToolError(setting.given_as + ": \"" + param->name +
                          "\" is a layer; choose it with --reveal or --gradient",
                      kExitUsage);
    }
    plan.sliders[param->index] = ToCheckedFixed(*param, setting.value, setting.given_as);
  }

  // The frames: one, or a sequence with "Completion" running from --from to --to.
  const bool sequence = render.frame_count.has_value();
  plan.sequence_length = render.frame_count.value_or(1);
  PF_Fixed completion_from = 0;
  PF_Fixed completion_to = 0;
  if (sequence) {
    plan.completion = &RequireParam(*module, kCompletionName, PF_Param_FIX_SLIDER, "-n");
    const PF_FixedSliderDef& slider = plan.completion->slider;
    completion_from = render.completion_from
                          ? ToCheckedFixed(*plan.completion, *render.completion_from, "--from")
                          : slider.valid_min;
    completion_to = render.completion_to
                        ? ToCheckedFixed(*plan.completion, *render.completion_to, "--to")
                        : slider.valid_max;
  }
  if (render.save_preset) {
    // Once every option has been checked; with no output, that is all.
    RenderOptions look = render;
    for (SliderSetting& setting : look.sliders) {
      setting.name = FindParam(*module, setting.name)->name;
    }
    SavePresetFile(*render.save_preset, look, render.overwrite, render.quiet);
    if (render.output.empty()) return kExitOk;
  }
  if (UsesVideo(render)) {
    // Clips or a video output: frames come from and go to ffmpeg (video_render.cpp).
    return RunVideoRender(*module, render, plan.sliders, plan.completion, [&](int64_t number) {
      return EasedValue(completion_from, completion_to, number, plan.sequence_length,
                        render.easing);
    });
  }
  std::optional<FramePattern> pattern;
  if (FramePattern::LooksLikePattern(render.output)) {
    pattern = std::get<FramePattern>(FramePattern::Parse(render.output));
  }
  const FrameRange range = render.frames.value_or(FrameRange{1, plan.sequence_length});
  for (int64_t number = range.first; number <= range.last; ++number) {
    PlannedFrame frame;
    frame.number = number;
    frame.completion =
        EasedValue(completion_from, completion_to, number, plan.sequence_length, render.easing);
    frame.file = pattern ? fs::path(pattern->Format(number)) : fs::path(render.output);
    plan.frames.push_back(std::move(frame));
  }

  // Layers.
  const imaging::RgbaImage input_file = ReadImage(render.input);
  const refhost::Depth depth = ChooseDepth(*module, render.depth, input_file.bits);
  const refhost::HostImage input = ToHostImage(input_file, depth);
  plan.input = &input;
  refhost::HostImage reveal_world;
  refhost::HostImage gradient_world;
  auto choose_layer = [&](const LayerChoice& choice, const char* param_name, const char* option,
                          refhost::HostImage& world) {
    if (choice.kind == LayerChoice::Kind::kDeclaredDefault) return;
    const refhost::ParamInfo& param = RequireParam(*module, param_name, PF_Param_LAYER, option);
    refhost::LayerSource source;
    if (choice.kind == LayerChoice::Kind::kNone) {
      source.kind = refhost::LayerSource::Kind::kNone;
    } else {
      if (choice.kind == LayerChoice::Kind::kFile) {
        world = ToHostImage(ReadImage(choice.file), depth);
      } else {
        world = ToHostImage(MakeGradient(*render.gradient_generator, input_file.width,
                                         input_file.height, int(depth)),
                            depth);
      }
      source.kind = refhost::LayerSource::Kind::kImage;
      source.image = &world;
    }
    plan.layers[param.index] = source;
  };
  choose_layer(render.reveal, kRevealName, "--reveal", reveal_world);
  if (render.shaping.active()) {
    // Shaped here at the frame's size; the effect's own layer stands in for the declared default.
    const refhost::ParamInfo& param =
        RequireParam(*module, kGradientName, PF_Param_LAYER, "gradient shaping");
    const bool own_default = param.layer_default == PF_LayerDefault_MYSELF;
    gradient_world = GradientWorld(GradientPicture(render, own_default ? &input_file : nullptr,
                                                   input_file.width, input_file.height, depth),
                                   input_file.width, input_file.height, render.shaping, depth);
    plan.layers[param.index] = {refhost::LayerSource::Kind::kImage, &gradient_world};
  } else {
    choose_layer(render.gradient, kGradientName,
                 render.gradient_generator ? "--gradient-gen" : "--gradient", gradient_world);
  }

  plan.settings.depth = depth;
  plan.settings.high_quality = render.quality == Quality::kHigh;
  const PF_RationalScale downsample{1, uint32_t(render.downsample)};
  plan.settings.downsample_x = downsample;
  plan.settings.downsample_y = downsample;
  plan.settings.pixel_aspect_ratio = {render.pixel_aspect_num, render.pixel_aspect_den};
  plan.settings.threads = render.threads;
  return RenderFrames(*module, plan);
}

// ---- demo --------------------------------------------------------------------------------------

int RunDemo(const Options& options) {
  const DemoOptions& demo = options.demo;
  const std::unique_ptr<refhost::Module> module = LoadModule(options);
  const refhost::ParamInfo& completion =
      RequireParam(*module, kCompletionName, PF_Param_FIX_SLIDER, "the demo");
  const refhost::ParamInfo& reveal = RequireParam(*module, kRevealName, PF_Param_LAYER, "the demo");
  const refhost::ParamInfo& gradient =
      RequireParam(*module, kGradientName, PF_Param_LAYER, "the demo");

  std::error_code error;
  fs::create_directories(demo.folder, error);
  if (error || !fs::is_directory(demo.folder)) {
    throw ToolError("cannot make the folder " + Quoted(demo.folder) + ": " +
                        (error ? error.message() : std::string("a file of that name exists")),
                    kExitFailure);
  }

  const refhost::HostImage from =
      ToHostImage(imaging::DemoPictureFrom(kDemoWidth, kDemoHeight, 8), refhost::Depth::k8);
  const refhost::HostImage to =
      ToHostImage(imaging::DemoPictureTo(kDemoWidth, kDemoHeight, 8), refhost::Depth::k8);
  const refhost::HostImage noise = ToHostImage(
      imaging::NoiseGradient(kDemoWidth, kDemoHeight, kDemoNoiseSize, kDemoNoiseSeed, 8),
      refhost::Depth::k8);

  RenderPlan plan;
  plan.input = &from;
  plan.layers[reveal.index] = {refhost::LayerSource::Kind::kImage, &to};
  plan.layers[gradient.index] = {refhost::LayerSource::Kind::kImage, &noise};
  plan.completion = &completion;
  plan.sequence_length = kDemoFrames;
  const FramePattern pattern =
      std::get<FramePattern>(FramePattern::Parse((demo.folder / "frame_%02d.png").string()));
  for (int64_t number = 1; number <= kDemoFrames; ++number) {
    plan.frames.push_back({number,
                           SequenceValue(completion.slider.valid_min, completion.slider.valid_max,
                                         number, kDemoFrames),
                           pattern.Format(number)});
  }
  plan.settings.high_quality = true;
  plan.settings.threads = demo.threads;
  plan.contact_sheet = demo.folder / "contact_sheet.png";
  plan.sheet_columns = 4;
  plan.sheet_cell_width = kDemoWidth / 3;
  plan.overwrite = demo.overwrite;
  plan.quiet = demo.quiet;
  const int result = RenderFrames(*module, plan);
  if (result == kExitOk && !demo.quiet) {
    std::fprintf(stderr, "demo: %" PRId64 " frames in %s\n", kDemoFrames,
                 Quoted(demo.folder).c_str());
  }
  return result;
}

// ---- info --------------------------------------------------------------------------------------

namespace {

std::string VersionWord(uint32_t word) {
  static const char* const kStages[] = {"development", "alpha", "beta", "release"};
  std::ostringstream text;
  text << Hex(word) << " (version " << ((word >> 19) & 0x7) << "." << ((word >> 15) & 0xF) << "."
       << ((word >> 11) & 0xF) << ", " << kStages[(word >> 9) & 0x3] << ", build " << (word & 0x1FF)
       << ")";
  return text.str();
}

std::string OutFlags(uint32_t flags) {
  std::string text = Hex(flags);
  if ((flags & PF_OutFlag_DEEP_COLOR_AWARE) != 0) text += " (deep colour aware)";
  return text;
}

std::string OutFlags2(uint32_t flags) {
  std::string text = Hex(flags);
  if ((flags & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) != 0) text += " (threaded rendering)";
  return text;
}

}  // namespace

int RunInfo(const Options& options) {
  const std::unique_ptr<refhost::Module> module = LoadModule(options);
  const refhost::PiplInfo& pipl = module->pipl();
  const refhost::Registration& registration = module->registration();
  std::ostringstream out;
  out << "Module: " << module->file().string() << "\n\n";
  out << "PiPL (read from the file):\n"
      << "  Kind:                " << FourCharacters(pipl.kind)
      << (pipl.kind == PF_Kind_EFFECT ? " (effect)" : "") << "\n"
      << "  Name:                " << pipl.name << "\n"
      << "  Category:            " << pipl.category << "\n"
      << "  Match name:          " << pipl.match_name << "\n"
      << "  Entry point (x64):   " << pipl.entry_point_x64 << "\n"
      << "  Property version:    " << pipl.property_version_major << "."
      << pipl.property_version_minor << "\n"
      << "  API version:         " << pipl.api_version_major << "." << pipl.api_version_minor
      << "\n"
      << "  Effect version:      " << VersionWord(pipl.effect_version) << "\n"
      << "  Info flags:          " << Hex(pipl.info_flags, 4) << "\n"
      << "  Out flags:           " << OutFlags(pipl.out_flags) << "\n"
      << "  Out flags 2:         " << OutFlags2(pipl.out_flags2) << "\n"
      << "  Reserved info:       " << pipl.reserved_info << "\n"
      << "  Support URL:         " << pipl.support_url << "\n\n";
  out << "Registration (reported by the module):\n"
      << "  Name:                " << registration.name << "\n"
      << "  Match name:          " << registration.match_name << "\n"
      << "  Category:            " << registration.category << "\n"
      << "  Entry point:         " << registration.entry_point << "\n"
      << "  Kind:                " << FourCharacters(uint32_t(registration.kind)) << "\n"
      << "  API version:         " << registration.api_version_major << "."
      << registration.api_version_minor << "\n"
      << "  Reserved info:       " << registration.reserved_info << "\n"
      << "  Support URL:         " << registration.support_url << "\n\n";
  out << "Global Setup:\n"
      << "  Version:             " << VersionWord(module->version()) << "\n"
      << "  Out flags:           " << OutFlags(module->out_flags()) << "\n"
      << "  Out flags 2:         " << OutFlags2(module->out_flags2()) << "\n"
      << "  16 bits per channel: " << (module->deep_color_aware() ? "yes" : "no") << "\n"
      << "  Threaded rendering:  " << (module->threaded() ? "yes" : "no") << "\n\n";
  out << "About:\n";
  std::istringstream about(module->About());
  for (std::string line; std::getline(about, line);) out << "  " << line << "\n";
  out << "\nParameters:\n";
  for (const refhost::ParamInfo& param : module->params()) {
    out << "  " << param.index << ". \"" << param.name << "\" (id " << param.id << "): ";
    if (param.type == PF_Param_LAYER) {
      out << "layer, default "
          << (param.layer_default == PF_LayerDefault_MYSELF ? "the effect's own layer"
              : param.layer_default == PF_LayerDefault_NONE ? "no layer"
                                                            : std::to_string(param.layer_default))
          << "\n";
    } else if (param.type == PF_Param_FIX_SLIDER) {
      const PF_FixedSliderDef& s = param.slider;
      out << "slider, valid " << FormatFixed(s.valid_min, s) << " to "
          << FormatFixed(s.valid_max, s) << ", slider " << FormatFixed(s.slider_min, s) << " to "
          << FormatFixed(s.slider_max, s) << ", default " << FormatFixed(s.dephault, s) << ", "
          << s.precision << " decimal place(s)\n";
    } else {
      out << "type " << param.type << "\n";
    }
  }
  std::cout << out.str() << std::flush;
  return kExitOk;
}

// ---- dispatch ----------------------------------------------------------------------------------

int Run(const ParseResult& parsed) {
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "lumivane: %s\n", usage->message.c_str());
    if (usage->command) {
      std::fprintf(stderr, "Try 'lumivane %s --help'.\n",
                   std::string(CommandName(*usage->command)).c_str());
    } else {
      std::fprintf(stderr, "Try 'lumivane --help'.\n");
    }
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  try {
    switch (options.command) {
      case CommandKind::kHelp:
        std::cout << (options.help_for ? CommandHelp(*options.help_for) : GeneralHelp());
        return kExitOk;
      case CommandKind::kVersion:
        std::cout << "lumivane " << LUMIVANE_TOOL_VERSION << "\n";
        return kExitOk;
      case CommandKind::kRender:
        return RunRender(options);
      case CommandKind::kDemo:
        return RunDemo(options);
      case CommandKind::kInfo:
        return RunInfo(options);
      case CommandKind::kTiming:
        return RunTiming(options);
      case CommandKind::kFarm:
        return RunFarm(options);
    }
  } catch (const ToolError& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
    if (error.exit_code() == kExitUsage && options.command != CommandKind::kHelp) {
      std::fprintf(stderr, "Try 'lumivane %s --help'.\n",
                   std::string(CommandName(options.command)).c_str());
    }
    return error.exit_code();
  } catch (const refhost::HostError& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  } catch (const imaging::ImageError& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lumivane: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  }
  return kExitFailure;
}

}  // namespace lumivane_tool
