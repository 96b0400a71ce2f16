// lumivane render and demo: one picture or a sequence of pictures, rendered on the transition
// library with several frames in flight and written in order.
#include "render_command.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "frame_files.h"
#include "layer_choice.h"
#include "memory_budget.h"
#include "output_check.h"
#include "presets.h"
#include "progress.h"
#include "tool_support.h"
#include "transition/transition.h"
#include "video_options.h"
#include "video_render.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

// The demo: two built-in pictures over built-in noise, "Completion" from 0 to 100 %.
constexpr int32_t kDemoWidth = 480;
constexpr int32_t kDemoHeight = 270;
constexpr int64_t kDemoFrames = 12;
constexpr double kDemoNoiseSize = 90.0;
constexpr uint64_t kDemoNoiseSeed = 11;

double FixedToPercent(PF_Fixed value) {
  return double(value) / 65536.0;
}

struct PlannedFrame {
  int64_t number = 1;
  std::optional<PF_Fixed> completion;  // a sequence's; a still keeps the scene's
  fs::path file;
};

struct RenderPlan {
  const transition::Scene* scene = nullptr;
  std::vector<PlannedFrame> frames;
  double still_completion = 0.0;  // shown for frames without their own "Completion"
  int threads = 0;
  std::optional<fs::path> contact_sheet;
  std::optional<int> sheet_columns;
  std::optional<int32_t> sheet_cell_width;
  bool overwrite = false;
  bool quiet = false;
  bool skip_existing = false;  // frames already written whole are kept, not rendered again
  imaging::PngCompression png_compression = imaging::PngCompression::kFast;
  int max_frames_in_flight = transition::kMaxFramesInFlight;  // what fits the memory budget
};

int ExitForSignal() {
  return 128 + InterruptGuard::Signal();
}

using FrameParallelism = transition::FrameLayout;

// What became of one planned frame.
struct FrameSlot {
  enum class State { kPending, kRendered, kKept, kStopped, kFailed };
  State state = State::kPending;
  std::optional<imaging::StagedFile> file;  // a rendered frame's, beside its place
  std::optional<imaging::RgbaImage> image;  // for the contact sheet
  std::exception_ptr error;
};

// Renders, encodes and writes a plan's frames. Workers take frames in order, render, encode and
// stage them beside their places; the calling thread puts the files in place in order, so the
// frames on disk are always the first ones, whole.
class FrameRun {
 public:
  FrameRun(const RenderPlan& plan, const FrameParallelism& parallelism)
      : plan_(plan),
        parallelism_(parallelism),
        progress_(stderr, ::isatty(STDERR_FILENO) == 1, int64_t(plan.frames.size()), plan.quiet),
        slots_(plan.frames.size()),
        shown_(plan.frames.size()),
        workers_running_(parallelism.frames) {}

  int Run();

 private:
  FrameSlot RenderOne(size_t index, refhost::HostImage& spare_output);
  void Work();
  // Writes the frames in order as they come; the first failure is rethrown by Run.
  void WriteInOrder();
  void FinishSheet();

  const RenderPlan& plan_;
  FrameParallelism parallelism_;
  InterruptGuard interrupts_;
  ProgressDisplay progress_;
  std::optional<SheetBuilder> sheet_;
  // `mutex_` guards the slots, the hand-out and the display.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameSlot> slots_;
  size_t next_ = 0;
  size_t shown_;  // the frame whose progress the display follows
  bool halt_ = false;
  int workers_running_;
  std::exception_ptr failure_;
  int64_t frames_written_ = 0;
};

FrameSlot FrameRun::RenderOne(size_t index, refhost::HostImage& spare_output) {
  const PlannedFrame& planned = plan_.frames[index];
  const transition::Scene& scene = *plan_.scene;
  FrameSlot slot;
  if (plan_.skip_existing) {
    if (auto kept = ReadFinishedFrame(planned.file, scene.output_width(), scene.output_height())) {
      slot.state = FrameSlot::State::kKept;
      if (plan_.contact_sheet) slot.image = std::move(*kept);
      return slot;
    }
  }
  transition::Frame frame;
  frame.completion = planned.completion;
  frame.time = transition::SequenceFrameTime(planned.number);
  frame.threads = parallelism_.threads;
  frame.what = "frame " + std::to_string(planned.number);
  frame.progress = [this, index](int64_t done, int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (halt_) return false;  // an earlier frame failed: this one is not wanted
    if (shown_ == index) return progress_.Update(done, total);
    return !InterruptGuard::Interrupted();
  };
  refhost::HostImage output = scene.RenderWorld(frame, std::move(spare_output));
  if (InterruptGuard::Interrupted()) {  // this frame is incomplete or unwanted
    slot.state = FrameSlot::State::kStopped;
    return slot;
  }
  slot.file = StageFrame(planned.file, EncodeFrame(planned.file, output, plan_.png_compression));
  if (plan_.contact_sheet) slot.image = transition::ToRgbaImage(output);
  spare_output = std::move(output);  // the next frame renders into this memory
  slot.state = FrameSlot::State::kRendered;
  return slot;
}

void FrameRun::Work() {
  refhost::HostImage spare_output;
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (halt_ || next_ >= slots_.size() || InterruptGuard::Interrupted()) break;
      index = next_++;
    }
    FrameSlot slot;
    try {
      slot = RenderOne(index, spare_output);
    } catch (...) {
      slot.state = FrameSlot::State::kFailed;
      slot.error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (slot.state == FrameSlot::State::kFailed) halt_ = true;
      slots_[index] = std::move(slot);
    }
    changed_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --workers_running_;
  }
  changed_.notify_all();
}

void FrameRun::WriteInOrder() {
  const bool replace = plan_.overwrite || plan_.skip_existing;
  FramePlacement placement;
  std::unique_lock<std::mutex> lock(mutex_);
  for (size_t index = 0; index < slots_.size(); ++index) {
    const PlannedFrame& planned = plan_.frames[index];
    shown_ = index;
    progress_.StartFrame(planned.number, planned.completion ? FixedToPercent(*planned.completion)
                                                            : plan_.still_completion);
    changed_.wait(lock, [&] {
      return slots_[index].state != FrameSlot::State::kPending ||
             (index >= next_ && workers_running_ == 0);
    });
    FrameSlot& slot = slots_[index];
    if (slot.state == FrameSlot::State::kFailed) {
      failure_ = slot.error;
      break;
    }
    if (slot.state != FrameSlot::State::kRendered && slot.state != FrameSlot::State::kKept) break;
    if (slot.state == FrameSlot::State::kRendered) {
      placement.Place(*slot.file, replace);
      ++frames_written_;
    }
    progress_.FrameWritten(planned.file.string() + (slot.state == FrameSlot::State::kKept
                                                        ? " (kept: it was there already)"
                                                        : ""));
    if (sheet_ && slot.image) sheet_->Add(*slot.image);
    // Gives the memory back: a long sequence must not keep every frame's picture.
    slot = FrameSlot{slot.state, {}, std::nullopt, nullptr};
  }
  halt_ = true;
}

int FrameRun::Run() {
  // --skip-existing replaces a frame file only when it is not a whole frame.
  const bool replace = plan_.overwrite || plan_.skip_existing;
  if (plan_.contact_sheet) {
    sheet_.emplace(plan_.sheet_cell_width, plan_.sheet_columns);
    sheet_->CheckFits(int64_t(plan_.frames.size()), plan_.scene->output_width(),
                      plan_.scene->output_height());
    CheckOutput(*plan_.contact_sheet, plan_.overwrite);
  }
  for (const PlannedFrame& frame : plan_.frames) CheckOutput(frame.file, replace);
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
    } stop_at_exit{mutex_, halt_};
    for (int i = 0; i < parallelism_.frames; ++i) workers.emplace_back([this] { Work(); });
    WriteInOrder();
  }
  if (failure_) std::rethrow_exception(failure_);

  if (InterruptGuard::Interrupted()) {
    progress_.Note("stopped: " + std::to_string(frames_written_) + " complete frame(s) written");
    return ExitForSignal();
  }
  progress_.Finish();
  FinishSheet();
  return kExitOk;
}

void FrameRun::FinishSheet() {
  if (!sheet_) return;
  transition::WritePicture(*plan_.contact_sheet, sheet_->Build(), plan_.overwrite);
  if (!plan_.quiet) {
    std::fprintf(stderr, "contact sheet: %s\n", plan_.contact_sheet->string().c_str());
  }
}

int RenderFrames(const transition::Effect& effect, const RenderPlan& plan) {
  FrameRun run(plan, ChooseParallelism(effect, int64_t(plan.frames.size()), plan.threads,
                                       plan.max_frames_in_flight));
  return run.Run();
}

// A layer's picture size before its pixels are read: a PNG's from its header (its pixels are
// read later), any other picture read now into storage.
imaging::PictureSize LayerSize(const fs::path& file, std::optional<imaging::RgbaImage>& storage) {
  if (transition::Lower(file.extension().string()) == ".png") {
    try {
      return imaging::ReadPngSize(file);
    } catch (const imaging::ImageError& error) {
      throw transition::Error(transition::Error::Kind::kFailure, error.what());
    }
  }
  storage = transition::ReadPicture(file);
  return {storage->width, storage->height, storage->bits};
}

// The memory the render will take, checked against the budget before any picture is read
// whole; returns the frames in flight that fit.
int FramesInMemory(const transition::Effect& effect, const RenderOptions& render,
                   int64_t frame_count, std::optional<imaging::RgbaImage>& input,
                   std::optional<imaging::RgbaImage>& reveal,
                   std::optional<imaging::RgbaImage>& gradient) {
  const imaging::PictureSize own = LayerSize(render.input, input);
  MemoryPlan memory;
  memory.frame_pixels = int64_t(own.width) * own.height;
  memory.layer_pixels.push_back(memory.frame_pixels);
  const std::pair<const LayerChoice*, std::optional<imaging::RgbaImage>*> layers[] = {
      {&render.reveal, &reveal}, {&render.gradient, &gradient}};
  for (const auto& [choice, storage] : layers) {
    if (choice->kind == LayerChoice::Kind::kFile) {
      const imaging::PictureSize size = LayerSize(choice->file, *storage);
      memory.layer_pixels.push_back(int64_t(size.width) * size.height);
    } else if (choice->kind == LayerChoice::Kind::kGenerated) {
      memory.layer_pixels.push_back(memory.frame_pixels);
    }
  }
  memory.pixel_bytes = effect.ChooseDepth(render.depth, own.bits) == refhost::Depth::k16 ? 8 : 4;
  const int wanted = ChooseParallelism(effect, frame_count, render.threads).frames;
  return FramesThatFit(memory, wanted, render.memory_limit.value_or(DefaultMemoryLimit()),
                       render.memory_limit.has_value());
}

// The pictures of the own layer and of the layer files that FramesInMemory left unread, read at
// the same time.
void ReadLayerFiles(const RenderOptions& render, std::optional<imaging::RgbaImage>& input,
                    std::optional<imaging::RgbaImage>& reveal,
                    std::optional<imaging::RgbaImage>& gradient) {
  std::vector<fs::path> files;
  std::vector<std::optional<imaging::RgbaImage>*> storages;
  if (!input) {
    files.push_back(render.input);
    storages.push_back(&input);
  }
  const std::pair<const LayerChoice*, std::optional<imaging::RgbaImage>*> layers[] = {
      {&render.reveal, &reveal}, {&render.gradient, &gradient}};
  for (const auto& [choice, storage] : layers) {
    if (choice->kind == LayerChoice::Kind::kFile && !*storage) {
      files.push_back(choice->file);
      storages.push_back(storage);
    }
  }
  std::vector<imaging::RgbaImage> pictures = transition::ReadPictures(files);
  for (size_t i = 0; i < pictures.size(); ++i) *storages[i] = std::move(pictures[i]);
}

// The picture a layer choice names: read already, or read now.
transition::Layer LayerFrom(const LayerChoice& choice,
                            const std::optional<GradientGenerator>& generator,
                            std::optional<imaging::RgbaImage>& storage) {
  if (choice.kind == LayerChoice::Kind::kFile && storage) {
    return transition::Layer::Picture(*storage);
  }
  return ToLayer(choice, generator, storage);
}

// A numbered sequence's folder is made when it is missing, once everything else checked out.
void MakeFramesFolder(const fs::path& first_frame) {
  const fs::path folder = first_frame.parent_path();
  if (folder.empty()) return;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    throw ToolError("cannot make the folder " + Quoted(folder) + ": " +
                        (error ? error.message() : std::string("a file of that name exists")),
                    kExitFailure);
  }
}

// The "Completion" a still shows: the one set, else the declared default.
double StillCompletion(const transition::Effect& effect, const RenderOptions& render) {
  const refhost::ParamInfo* completion = effect.FindParam(transition::kCompletionName);
  if (completion == nullptr || completion->type != PF_Param_FIX_SLIDER) return 0.0;
  double shown = FixedToPercent(completion->slider.dephault);
  for (const SliderSetting& setting : render.sliders) {
    if (effect.FindParam(setting.name) == completion) shown = setting.value;
  }
  return shown;
}

void SavePreset(const transition::Effect& effect, const RenderOptions& render) {
  RenderOptions look = render;
  for (SliderSetting& setting : look.sliders) setting.name = effect.FindParam(setting.name)->name;
  SavePresetFile(*render.save_preset, look, render.overwrite, render.quiet);
}

// Checks every option the module judges, before any file is read: sliders, and the sequence's
// "Completion" range.
std::optional<transition::CompletionRamp> CheckAgainstModule(const transition::Effect& effect,
                                                             const RenderOptions& render) {
  effect.SliderValues(ToSliderSettings(render.sliders));
  if (!render.frame_count) return std::nullopt;
  return transition::CompletionRamp(effect, *render.frame_count, render.completion_from,
                                    render.completion_to, render.easing, "-n", "--from", "--to");
}

transition::RenderOptions LibraryOptions(const RenderOptions& render) {
  transition::RenderOptions options;
  options.sliders = ToSliderSettings(render.sliders);
  options.depth = render.depth;
  options.quality = render.quality;
  options.downsample = render.downsample;
  options.pixel_aspect = {render.pixel_aspect_num, render.pixel_aspect_den};
  options.threads = render.threads;
  return options;
}

// The scene of a render from pictures, made as a render makes it: the memory checked before any
// picture is read whole, the pictures let go once the scene holds its worlds.
struct PreparedScene {
  std::unique_ptr<const transition::Scene> scene;
  int max_frames_in_flight = transition::kMaxFramesInFlight;  // what fits the memory budget
};

PreparedScene PrepareScene(const transition::Effect& effect, const RenderOptions& render,
                           int64_t frame_count) {
  std::optional<imaging::RgbaImage> input;
  std::optional<imaging::RgbaImage> reveal_picture;
  std::optional<imaging::RgbaImage> gradient_picture;
  PreparedScene prepared;
  prepared.max_frames_in_flight =
      FramesInMemory(effect, render, frame_count, input, reveal_picture, gradient_picture);
  ReadLayerFiles(render, input, reveal_picture, gradient_picture);
  transition::SceneRequest request;
  request.input = &*input;
  request.reveal = LayerFrom(render.reveal, std::nullopt, reveal_picture);
  request.gradient = LayerFrom(render.gradient, render.gradient_generator, gradient_picture);
  request.shaping = render.shaping;
  request.options = LibraryOptions(render);
  prepared.scene = std::make_unique<const transition::Scene>(effect, request);
  return prepared;
}

}  // namespace

// ---- render ------------------------------------------------------------------------------------

void SaveCheckedPreset(const Options& options) {
  const RenderOptions& render = options.render;
  const std::unique_ptr<transition::Effect> effect = LoadEffect(options.module);
  CheckAgainstModule(*effect, render);
  SavePreset(*effect, render);
}

void CheckRenderCommand(const Options& options) {
  const RenderOptions& render = options.render;
  RefuseCollidingOutputs(RenderFiles(render));
  const std::unique_ptr<transition::Effect> effect = LoadEffect(options.module);
  CheckAgainstModule(*effect, render);
  if (UsesVideo(render)) {
    CheckVideoInputs(*effect, render);
    return;
  }
  const FrameRange range = render.frames.value_or(FrameRange{1, render.frame_count.value_or(1)});
  PrepareScene(*effect, render, range.last - range.first + 1);
}

int RunRender(const Options& options) {
  const RenderOptions& render = options.render;
  RefuseCollidingOutputs(RenderFiles(render));
  const std::unique_ptr<transition::Effect> effect = LoadEffect(options.module);
  const std::optional<transition::CompletionRamp> ramp = CheckAgainstModule(*effect, render);
  if (render.save_preset) {
    // Once every option has been checked; with no output, that is all.
    SavePreset(*effect, render);
    if (render.output.empty()) return kExitOk;
  }
  if (UsesVideo(render)) {
    // Clips or a video output: frames come from and go to ffmpeg (video_render.cpp).
    return RunVideoRender(*effect, render, ramp ? &*ramp : nullptr);
  }

  RenderPlan plan;
  std::optional<FramePattern> pattern;
  if (FramePattern::LooksLikePattern(render.output)) {
    pattern = std::get<FramePattern>(FramePattern::Parse(render.output));
  }
  const FrameRange range = render.frames.value_or(FrameRange{1, render.frame_count.value_or(1)});
  for (int64_t number = range.first; number <= range.last; ++number) {
    PlannedFrame frame;
    frame.number = number;
    if (ramp) frame.completion = ramp->At(number);
    frame.file = pattern ? fs::path(pattern->Format(number)) : fs::path(render.output);
    plan.frames.push_back(std::move(frame));
  }

  const PreparedScene prepared = PrepareScene(*effect, render, int64_t(plan.frames.size()));
  plan.max_frames_in_flight = prepared.max_frames_in_flight;

  if (pattern) MakeFramesFolder(plan.frames.front().file);
  plan.scene = prepared.scene.get();
  plan.still_completion = StillCompletion(*effect, render);
  plan.threads = render.threads;
  plan.overwrite = render.overwrite;
  plan.quiet = render.quiet;
  plan.skip_existing = render.skip_existing;
  plan.png_compression = render.png_compression;
  plan.contact_sheet = render.contact_sheet;
  plan.sheet_columns = render.sheet_columns;
  plan.sheet_cell_width = render.sheet_cell_width;
  return RenderFrames(*effect, plan);
}

// ---- demo --------------------------------------------------------------------------------------

int RunDemo(const Options& options) {
  const DemoOptions& demo = options.demo;
  const std::unique_ptr<transition::Effect> effect = LoadEffect(options.module);
  effect->RequireParam(transition::kRevealName, PF_Param_LAYER, "the demo");
  effect->RequireParam(transition::kGradientName, PF_Param_LAYER, "the demo");
  const transition::CompletionRamp ramp(*effect, kDemoFrames, std::nullopt, std::nullopt, {},
                                        "the demo");

  std::error_code error;
  fs::create_directories(demo.folder, error);
  if (error || !fs::is_directory(demo.folder)) {
    throw ToolError("cannot make the folder " + Quoted(demo.folder) + ": " +
                        (error ? error.message() : std::string("a file of that name exists")),
                    kExitFailure);
  }

  const imaging::RgbaImage from = imaging::DemoPictureFrom(kDemoWidth, kDemoHeight, 8);
  const imaging::RgbaImage to = imaging::DemoPictureTo(kDemoWidth, kDemoHeight, 8);
  const imaging::RgbaImage noise =
      imaging::NoiseGradient(kDemoWidth, kDemoHeight, kDemoNoiseSize, kDemoNoiseSeed, 8);
  transition::SceneRequest request;
  request.input = &from;
  request.reveal = transition::Layer::Picture(to);
  request.gradient = transition::Layer::Picture(noise);
  request.options.threads = demo.threads;
  const transition::Scene scene(*effect, request);

  RenderPlan plan;
  plan.scene = &scene;
  const FramePattern pattern =
      std::get<FramePattern>(FramePattern::Parse((demo.folder / "frame_%02d.png").string()));
  for (int64_t number = 1; number <= kDemoFrames; ++number) {
    plan.frames.push_back({number, ramp.At(number), pattern.Format(number)});
  }
  plan.threads = demo.threads;
  plan.contact_sheet = demo.folder / "contact_sheet.png";
  plan.sheet_columns = 4;
  plan.sheet_cell_width = kDemoWidth / 3;
  plan.overwrite = demo.overwrite;
  plan.quiet = demo.quiet;
  const int result = RenderFrames(*effect, plan);
  if (result == kExitOk && !demo.quiet) {
    std::fprintf(stderr, "demo: %" PRId64 " frames in %s\n", kDemoFrames,
                 Quoted(demo.folder).c_str());
  }
  return result;
}

}  // namespace lumivane_tool
