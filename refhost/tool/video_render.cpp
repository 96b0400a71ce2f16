// Renders with clips and video outputs. Layers that are clips are decoded by ffmpeg at the
// output's size and rate; each output frame is rendered with its time in PF_InData, and goes to
// numbered PNG files or to an encoder writing a temporary file that becomes the video only when
// every frame is in.
#include "video_render.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>

#include "frame_files.h"
#include "layer_choice.h"
#include "progress.h"
#include "tool_support.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

using transition::FileToWorld16;
using transition::kCompletionName;
using transition::kGradientName;
using transition::kRevealName;
using transition::ToHostImage;
using transition::WorldToFile16;
constexpr video::Rational kDefaultRate{30, 1};
// The frames of the first clip that a transition holds while it looks for the clip's end.
constexpr uint64_t kMaxOverlapBytes = uint64_t(4) << 30;

bool StopRequested() {
  return InterruptGuard::Interrupted();
}

double FixedToPercent(PF_Fixed value) {
  return double(value) / 65536.0;
}

// The output's frames: the size clips are decoded at (before any --resolution), rate, depth.
struct Layout {
  int32_t width = 0;
  int32_t height = 0;
  video::Rational rate = kDefaultRate;
  refhost::Depth depth = refhost::Depth::k8;
  int bits() const { return depth == refhost::Depth::k16 ? 16 : 8; }
};

video::VideoReader::Settings ReaderSettings(const Layout& layout, bool deep_source) {
  video::VideoReader::Settings settings;
  settings.width = layout.width;
  settings.height = layout.height;
  settings.rate = layout.rate;
  settings.bits = layout.bits();
  settings.deep_source = deep_source;
  settings.stop = StopRequested;
  return settings;
}

// A probe that hangs ends at a stop request, as every other wait on a child does.
video::StreamInfo ProbeClip(const video::Tools& tools, const fs::path& file) {
  return video::Probe(tools, file, StopRequested);
}

// A 16-bit frame at the precision of a 16-bit world, as every rendered frame is, so that frames
// copied from a clip and rendered frames agree.
void ToWorldPrecision(imaging::RgbaImage& frame) {
  if (frame.bits != 16) return;
  for (uint16_t& sample : frame.samples) sample = WorldToFile16(FileToWorld16(sample));
}

// A layer clip read in output order; past its end its last frame holds.
class ClipLayer {
 public:
  ClipLayer(const video::Tools& tools, const fs::path& file, const video::StreamInfo& info,
            const Layout& layout)
      : file_(file), reader_(tools, file, ReaderSettings(layout, info.deep())) {}

  // Whether the clip has a frame of that index (from 0); indices never go back.
  bool Has(int64_t index) {
    while (index_ < index && !ended_) {
      if (reader_.Next(frame_)) {
        ++index_;
      } else {
        ended_ = true;
      }
    }
    return index_ >= index;
  }
  const imaging::RgbaImage& At(int64_t index) {
    Has(index);
    if (index_ < 0) throw ToolError("the clip " + Quoted(file_) + " has no frames", kExitFailure);
    return frame_;
  }

 private:
  fs::path file_;
  video::VideoReader reader_;
  imaging::RgbaImage frame_;
  int64_t index_ = -1;
  bool ended_ = false;
};

// What a layer parameter gets on each frame: a picture, a clip's frame, no layer, or nothing set.
class LayerFeed {
 public:
  LayerFeed() = default;
  LayerFeed(const LayerFeed&) = delete;
  LayerFeed& operator=(const LayerFeed&) = delete;

  void SetNone(int32_t index) {
    index_ = index;
    kind_ = refhost::LayerSource::Kind::kNone;
  }
  void SetPicture(int32_t index, refhost::HostImage picture) {
    index_ = index;
    kind_ = refhost::LayerSource::Kind::kImage;
    world_ = std::move(picture);
  }
  // shaping, when given, is applied to every frame at the layout's size.
  void SetClip(int32_t index, std::unique_ptr<ClipLayer> clip, const Layout& layout,
               const GradientShaping* shaping) {
    index_ = index;
    kind_ = refhost::LayerSource::Kind::kImage;
    clip_ = std::move(clip);
    layout_ = layout;
    shaping_ = shaping;
  }

  // Sets the layer for frame index (from 0) in layers; the world stays valid until the next call.
  void Apply(int64_t frame_index, std::map<int32_t, refhost::LayerSource>& layers) {
    if (index_ == 0) return;  // the module's declared default
    if (clip_) {
      const imaging::RgbaImage& frame = clip_->At(frame_index);
      world_ = shaping_ != nullptr ? transition::GradientWorld(frame, layout_.width, layout_.height,
                                                               *shaping_, layout_.depth)
                                   : ToHostImage(frame, layout_.depth);
    }
    refhost::LayerSource source;
    source.kind = kind_;
    if (kind_ == refhost::LayerSource::Kind::kImage) source.image = &world_;
    layers[index_] = source;
  }

 private:
  int32_t index_ = 0;
  refhost::LayerSource::Kind kind_ = refhost::LayerSource::Kind::kMyself;
  refhost::HostImage world_;
  std::unique_ptr<ClipLayer> clip_;
  Layout layout_;
  const GradientShaping* shaping_ = nullptr;
};

// ---- Where frames go ---------------------------------------------------------------------------

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The frame already written whole under that number (--skip-existing), if any.
  virtual std::optional<imaging::RgbaImage> Kept(int64_t) { return std::nullopt; }
  virtual void Put(int64_t number, const imaging::RgbaImage& frame) = 0;
  virtual std::string Name(int64_t number) const = 0;
  virtual void Finish() {}
  virtual bool KeepsCompleteFrames() const = 0;  // on Ctrl-C
};

class PngSink : public FrameSink {
 public:
  PngSink(const RenderOptions& render, int32_t width, int32_t height)
      : output_(render.output),
        overwrite_(render.overwrite || render.skip_existing),
        skip_existing_(render.skip_existing),
        width_(width),
        height_(height) {
    if (FramePattern::LooksLikePattern(render.output)) {
      pattern_ = std::get<FramePattern>(FramePattern::Parse(render.output));
    }
  }
  std::optional<imaging::RgbaImage> Kept(int64_t number) override {
    if (!skip_existing_) return std::nullopt;
    return ReadFinishedFrame(Name(number), width_, height_);
  }
  void Put(int64_t number, const imaging::RgbaImage& frame) override {
    transition::WritePicture(Name(number), frame, overwrite_);
  }
  std::string Name(int64_t number) const override {
    return pattern_ ? pattern_->Format(number) : output_;
  }
  bool KeepsCompleteFrames() const override { return true; }
  bool overwrite() const { return overwrite_; }

 private:
  std::string output_;
  std::optional<FramePattern> pattern_;
  bool overwrite_;
  bool skip_existing_;
  int32_t width_;
  int32_t height_;
};

class VideoSink : public FrameSink {
 public:
  VideoSink(const video::Tools& tools, const RenderOptions& render, int32_t width, int32_t height,
            const Layout& layout)
      : file_(render.output), writer_(tools, file_, Settings(render, width, height, layout)) {}
  void Put(int64_t, const imaging::RgbaImage& frame) override { writer_.Write(frame); }
  std::string Name(int64_t) const override { return file_.string(); }
  void Finish() override { writer_.Finish(); }
  bool KeepsCompleteFrames() const override { return false; }

 private:
  static video::VideoWriter::Settings Settings(const RenderOptions& render, int32_t width,
                                               int32_t height, const Layout& layout) {
    video::VideoWriter::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.rate = layout.rate;
    settings.bits = layout.bits();
    settings.codec = LibraryCodec(render.video.codec);
    settings.overwrite = render.overwrite;
    settings.stop = StopRequested;
    return settings;
  }
  fs::path file_;
  video::VideoWriter writer_;
};

// ---- The run -----------------------------------------------------------------------------------

class VideoRun {
 public:
  VideoRun(const transition::Effect& effect, const RenderOptions& render)
      : effect_(effect),
        render_(render),
        sliders_(effect.SliderValues(ToSliderSettings(render.sliders))),
        tools_(FindVideoTools(render.video)) {}

  int Transition();
  int Sequence(const transition::CompletionRamp* completion);

 private:
  void ChooseLayer(LayerFeed& feed, const LayerChoice& choice, const char* name, const char* option,
                   const Layout& layout);
  void Start(const Layout& layout, int64_t expected_frames);
  refhost::RenderJob Job(int64_t frame_index, const Layout& layout) const;
  imaging::RgbaImage Render(refhost::RenderJob& job, int64_t number);
  // Writes a frame unless --skip-existing finds it whole already; true when it was kept.
  bool KeptFrame(int64_t number, double completion);
  void Emit(int64_t number, const imaging::RgbaImage& frame);
  int Finish();
  double DeclaredCompletion() const;

  const transition::Effect& effect_;
  const RenderOptions& render_;
  const std::map<int32_t, PF_Fixed> sliders_;
  // Before any child starts: a Ctrl-C then only sets a flag, and the run ends its children.
  InterruptGuard interrupts_;
  video::Tools tools_;
  int32_t out_width_ = 0;
  int32_t out_height_ = 0;
  std::unique_ptr<FrameSink> sink_;
  std::optional<SheetBuilder> sheet_;
  std::optional<ProgressDisplay> progress_;
  int64_t frames_done_ = 0;
  refhost::HostImage spare_output_;  // the last frame's memory, lent to the next render
};

void VideoRun::ChooseLayer(LayerFeed& feed, const LayerChoice& choice, const char* name,
                           const char* option, const Layout& layout) {
  // Gradient shaping (shaping.h) applies to the gradient layer only.
  const GradientShaping* shaping =
      &choice == &render_.gradient && render_.shaping.active() ? &render_.shaping : nullptr;
  if (shaping != nullptr && (choice.kind == LayerChoice::Kind::kDeclaredDefault ||
                             choice.kind == LayerChoice::Kind::kNone)) {
    throw ToolError(
        "gradient shaping in a render from clips needs a gradient: --gradient FILE, "
        "--gradient CLIP or --gradient-gen SPEC",
        kExitUsage);
  }
  if (choice.kind == LayerChoice::Kind::kDeclaredDefault) return;
  const refhost::ParamInfo& param = effect_.RequireParam(name, PF_Param_LAYER, option);
  if (shaping != nullptr && !(choice.kind == LayerChoice::Kind::kFile && IsClipFile(choice.file))) {
    std::optional<imaging::RgbaImage> file_picture;
    const transition::Layer layer = ToLayer(choice, render_.gradient_generator, file_picture);
    feed.SetPicture(param.index, transition::GradientWorld(
                                     transition::GradientPicture(layer, nullptr, layout.width,
                                                                 layout.height, layout.depth, true),
                                     layout.width, layout.height, *shaping, layout.depth));
    return;
  }
  switch (choice.kind) {
    case LayerChoice::Kind::kNone:
      feed.SetNone(param.index);
      return;
    case LayerChoice::Kind::kGenerated:
      feed.SetPicture(param.index, ToHostImage(transition::MakeGradient(*render_.gradient_generator,
                                                                        layout.width, layout.height,
                                                                        layout.bits()),
                                               layout.depth));
      return;
    case LayerChoice::Kind::kFile:
      if (IsClipFile(choice.file)) {
        const video::StreamInfo info = ProbeClip(tools_, choice.file);
        feed.SetClip(param.index, std::make_unique<ClipLayer>(tools_, choice.file, info, layout),
                     layout, shaping);
      } else {
        feed.SetPicture(param.index,
                        ToHostImage(transition::ReadPicture(choice.file), layout.depth));
      }
      return;
    case LayerChoice::Kind::kDeclaredDefault:
      return;
  }
}

void VideoRun::Start(const Layout& layout, int64_t expected_frames) {
  const PF_RationalScale scale{1, uint32_t(render_.downsample)};
  out_width_ = refhost::DownsampledLength(layout.width, scale);
  out_height_ = refhost::DownsampledLength(layout.height, scale);
  if (IsVideoFile(render_.output)) {
    sink_ = std::make_unique<VideoSink>(tools_, render_, out_width_, out_height_, layout);
  } else {
    auto png = std::make_unique<PngSink>(render_, out_width_, out_height_);
    CheckOutput(png->Name(1), png->overwrite());
    sink_ = std::move(png);
  }
  if (render_.contact_sheet) {
    CheckOutput(*render_.contact_sheet, render_.overwrite);
    sheet_.emplace(render_.sheet_cell_width, render_.sheet_columns);
    sheet_->CheckFits(expected_frames, out_width_, out_height_);
  }
  progress_.emplace(stderr, ::isatty(STDERR_FILENO) == 1, expected_frames, render_.quiet);
  if (!render_.quiet) {
    progress_->Note("video: " + std::to_string(out_width_) + "x" + std::to_string(out_height_) +
                    " at " + video::FormatRate(layout.rate) + " frames a second, " +
                    std::to_string(layout.bits()) + " bits per channel, about " +
                    std::to_string(expected_frames) + " frames");
  }
}

refhost::RenderJob VideoRun::Job(int64_t frame_index, const Layout& layout) const {
  refhost::RenderJob job;
  job.sliders = sliders_;
  refhost::RenderSettings& settings = job.settings;
  settings.depth = layout.depth;
  settings.high_quality = render_.quality == Quality::kHigh;
  settings.downsample_x = {1, uint32_t(render_.downsample)};
  settings.downsample_y = settings.downsample_x;
  settings.pixel_aspect_ratio = {render_.pixel_aspect_num, render_.pixel_aspect_den};
  settings.threads = render_.threads;
  SetFrameTime(settings, frame_index, layout.rate);
  job.channels_in_range = true;  // decoded frames and the tool's pictures, by their conversion
  return job;
}

imaging::RgbaImage VideoRun::Render(refhost::RenderJob& job, int64_t number) {
  ProgressDisplay& progress = *progress_;
  job.progress = [&progress](int64_t done, int64_t total) { return progress.Update(done, total); };
  refhost::HostImage output =
      effect_.RenderJob(job, "frame " + std::to_string(number), std::move(spare_output_));
  if (InterruptGuard::Interrupted()) throw video::Stopped();
  imaging::RgbaImage image = transition::ToRgbaImage(output);
  spare_output_ = std::move(output);  // the next frame renders into this memory
  return image;
}

bool VideoRun::KeptFrame(int64_t number, double completion) {
  if (InterruptGuard::Interrupted()) throw video::Stopped();
  progress_->StartFrame(number, completion);
  const std::optional<imaging::RgbaImage> kept = sink_->Kept(number);
  if (!kept) return false;
  if (sheet_) sheet_->Add(*kept);
  ++frames_done_;
  progress_->FrameWritten(sink_->Name(number) + " (kept: it was there already)");
  return true;
}

void VideoRun::Emit(int64_t number, const imaging::RgbaImage& frame) {
  sink_->Put(number, frame);
  if (sheet_) sheet_->Add(frame);
  ++frames_done_;
  progress_->FrameWritten(sink_->Name(number));
}

int VideoRun::Finish() {
  sink_->Finish();
  progress_->Finish();
  if (sheet_ && !sheet_->empty()) {
    transition::WritePicture(*render_.contact_sheet, sheet_->Build(), render_.overwrite);
    if (!render_.quiet)
      std::fprintf(stderr, "contact sheet: %s\n", render_.contact_sheet->string().c_str());
  }
  if (!render_.quiet && !sink_->KeepsCompleteFrames()) {
    std::fprintf(stderr, "video: %" PRId64 " frames in %s\n", frames_done_,
                 Quoted(render_.output).c_str());
  }
  return kExitOk;
}

double VideoRun::DeclaredCompletion() const {
  for (const refhost::ParamInfo& param : effect_.params()) {
    if (param.type != PF_Param_FIX_SLIDER || param.name != kCompletionName) continue;
    const auto set = sliders_.find(param.index);
    return FixedToPercent(set != sliders_.end() ? set->second : param.slider.dephault);
  }
  return 0.0;
}

// The end of one clip into the start of the other: the first clip's frames up to the overlap,
// then the overlap rendered with "Completion" from its minimum to its maximum, then the rest of
// the second clip. The first clip's last frames are held until its end shows where the overlap
// starts.
int VideoRun::Transition() {
  const fs::path& from = *render_.video.clip_from;
  const fs::path& to = *render_.video.clip_to;
  if (render_.downsample != 1) {
    throw ToolError(
        "--resolution: a transition between clips renders at full resolution; give "
        "the output's size with --size",
        kExitUsage);
  }
  const video::StreamInfo from_info = ProbeClip(tools_, from);
  const video::StreamInfo to_info = ProbeClip(tools_, to);
  Layout layout;
  layout.width = render_.video.size ? render_.video.size->width : from_info.width;
  layout.height = render_.video.size ? render_.video.size->height : from_info.height;
  layout.rate = render_.video.fps ? video::Rational{render_.video.fps->num, render_.video.fps->den}
                                  : from_info.frame_rate;
  layout.depth = effect_.ChooseDepth(render_.depth, from_info.deep() ? 16 : 8);

  const int64_t overlap =
      std::max<int64_t>(1, std::llround(*render_.video.overlap_seconds * layout.rate.value()));
  const int64_t from_frames = from_info.FramesAt(layout.rate);
  const int64_t to_frames = to_info.FramesAt(layout.rate);
  auto too_short = [&](const fs::path& clip, int64_t frames) {
    return ToolError("--overlap " + std::to_string(overlap) + " frames at " +
                         video::FormatRate(layout.rate) + " frames a second is longer than " +
                         Quoted(clip) + " (" + std::to_string(frames) + " frames)",
                     kExitFailure);
  };
  if (overlap > from_frames) throw too_short(from, from_frames);
  if (overlap > to_frames) throw too_short(to, to_frames);
  const uint64_t frame_bytes = uint64_t(layout.width) * uint64_t(layout.height) * 8u;
  if (uint64_t(overlap) * frame_bytes > kMaxOverlapBytes) {
    throw ToolError("--overlap of " + std::to_string(overlap) + " frames at " +
                        std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                        " needs more than 4 GiB to hold; make it shorter or the --size smaller",
                    kExitFailure);
  }

  const refhost::ParamInfo& completion =
      effect_.RequireParam(kCompletionName, PF_Param_FIX_SLIDER, "--overlap");
  const refhost::ParamInfo& reveal = effect_.RequireParam(kRevealName, PF_Param_LAYER, "--to");
  LayerFeed gradient;
  ChooseLayer(gradient, render_.gradient, kGradientName,
              render_.gradient_generator ? "--gradient-gen" : "--gradient", layout);

  video::VideoReader from_reader(tools_, from, ReaderSettings(layout, from_info.deep()));
  ClipLayer to_clip(tools_, to, to_info, layout);
  Start(layout, from_frames + to_frames - overlap);

  const PF_Fixed first = completion.slider.valid_min;
  const PF_Fixed last = completion.slider.valid_max;
  int64_t number = 0;
  try {
    std::deque<imaging::RgbaImage> held;
    for (imaging::RgbaImage frame; from_reader.Next(frame);) {
      ToWorldPrecision(frame);
      held.push_back(std::move(frame));
      if (int64_t(held.size()) <= overlap) continue;
      ++number;
      if (!KeptFrame(number, FixedToPercent(first))) Emit(number, held.front());
      held.pop_front();
    }
    if (int64_t(held.size()) < overlap) throw too_short(from, int64_t(held.size()));
    for (int64_t k = 0; k < overlap; ++k) {
      ++number;
      const PF_Fixed value = transition::EasedValue(first, last, k + 1, overlap, {});
      if (!to_clip.Has(k)) throw too_short(to, k);
      if (KeptFrame(number, FixedToPercent(value))) continue;
      refhost::RenderJob job = Job(number - 1, layout);
      const refhost::HostImage input = ToHostImage(held[size_t(k)], layout.depth);
      const refhost::HostImage revealed = ToHostImage(to_clip.At(k), layout.depth);
      job.input = &input;
      job.layers[reveal.index] = {refhost::LayerSource::Kind::kImage, &revealed};
      gradient.Apply(k, job.layers);
      job.sliders[completion.index] = value;
      Emit(number, Render(job, number));
    }
    held.clear();
    for (int64_t index = overlap; to_clip.Has(index); ++index) {
      ++number;
      if (KeptFrame(number, FixedToPercent(last))) continue;
      imaging::RgbaImage frame = to_clip.At(index);
      ToWorldPrecision(frame);
      Emit(number, frame);
    }
  } catch (const video::Stopped&) {
    progress_->Note(sink_->KeepsCompleteFrames()
                        ? "stopped: " + std::to_string(frames_done_) + " complete frame(s) written"
                        : "stopped: no video written");
    return 128 + InterruptGuard::Signal();
  }
  return Finish();
}

// A sequence whose layers may be clips: frame n takes each clip's frame at the time (n - 1) /
// rate, a clip that ends holding its last frame. Without -n, an input clip gives the frames.
int VideoRun::Sequence(const transition::CompletionRamp* completion) {
  Layout layout;
  std::optional<video::StreamInfo> input_info;
  imaging::RgbaImage input_picture;
  if (IsClipFile(render_.input)) {
    input_info = ProbeClip(tools_, render_.input);
  } else {
    input_picture = transition::ReadPicture(render_.input);
  }
  // The rate of the first clip among the layers, unless --fps gives it.
  std::optional<video::Rational> clip_rate;
  if (input_info) clip_rate = input_info->frame_rate;
  for (const LayerChoice* layer : {&render_.reveal, &render_.gradient}) {
    if (!clip_rate && layer->kind == LayerChoice::Kind::kFile && IsClipFile(layer->file)) {
      clip_rate = ProbeClip(tools_, layer->file).frame_rate;
    }
  }
  layout.rate = render_.video.fps ? video::Rational{render_.video.fps->num, render_.video.fps->den}
                                  : clip_rate.value_or(kDefaultRate);
  if (render_.video.size) {
    layout.width = render_.video.size->width;
    layout.height = render_.video.size->height;
  } else {
    layout.width = input_info ? input_info->width : input_picture.width;
    layout.height = input_info ? input_info->height : input_picture.height;
  }
  layout.depth = effect_.ChooseDepth(
      render_.depth, input_info ? (input_info->deep() ? 16 : 8) : input_picture.bits);

  std::unique_ptr<ClipLayer> input_clip;
  refhost::HostImage input_still;
  if (input_info) {
    input_clip = std::make_unique<ClipLayer>(tools_, render_.input, *input_info, layout);
  } else {
    input_still = ToHostImage(input_picture, layout.depth);
    input_picture = {};
  }
  LayerFeed reveal;
  LayerFeed gradient;
  ChooseLayer(reveal, render_.reveal, kRevealName, "--reveal", layout);
  ChooseLayer(gradient, render_.gradient, kGradientName,
              render_.gradient_generator ? "--gradient-gen" : "--gradient", layout);

  // Frames first to last; without -n an input clip runs to its end.
  const bool sequence = render_.frame_count.has_value();
  const int64_t first = sequence && render_.frames ? render_.frames->first : 1;
  const int64_t last = sequence     ? (render_.frames ? render_.frames->last : *render_.frame_count)
                       : input_clip ? INT64_MAX
                                    : 1;
  Start(layout, last != INT64_MAX ? last - first + 1 : input_info->FramesAt(layout.rate));

  const double fixed_completion = DeclaredCompletion();
  try {
    for (int64_t number = first; number <= last; ++number) {
      const int64_t index = number - 1;
      if (!sequence && input_clip && !input_clip->Has(index)) break;
      const PF_Fixed value = completion != nullptr ? completion->At(number) : 0;
      const double shown = completion != nullptr ? FixedToPercent(value) : fixed_completion;
      if (KeptFrame(number, shown)) continue;
      refhost::RenderJob job = Job(index, layout);
      refhost::HostImage input_world;
      if (input_clip) {
        input_world = ToHostImage(input_clip->At(index), layout.depth);
        job.input = &input_world;
      } else {
        job.input = &input_still;
      }
      reveal.Apply(index, job.layers);
      gradient.Apply(index, job.layers);
      if (completion != nullptr) job.sliders[completion->completion().index] = value;
      Emit(number, Render(job, number));
    }
  } catch (const video::Stopped&) {
    progress_->Note(sink_->KeepsCompleteFrames()
                        ? "stopped: " + std::to_string(frames_done_) + " complete frame(s) written"
                        : "stopped: no video written");
    return 128 + InterruptGuard::Signal();
  }
  return Finish();
}

}  // namespace

// ---- Shared pieces -----------------------------------------------------------------------------

void SetFrameTime(refhost::RenderSettings& settings, int64_t frame_index, video::Rational rate) {
  settings.time_scale = uint32_t(rate.num);
  settings.time_step = int32_t(rate.den);
  const int64_t limit = INT32_MAX / rate.den;
  settings.current_time = frame_index > limit ? INT32_MAX : int32_t(frame_index * rate.den);
}

video::Tools FindVideoTools(const VideoOptions& options) {
  try {
    return video::FindTools(options.ffmpeg, options.ffprobe);
  } catch (const video::VideoError& error) {
    throw ToolError(std::string(error.what()) +
                        "; clips and videos need ffmpeg and ffprobe (Debian's ffmpeg package: "
                        "apt-get install ffmpeg), or give them with --ffmpeg PATH and --ffprobe "
                        "PATH",
                    kExitFailure);
  }
}

video::Codec LibraryCodec(VideoCodec codec) {
  return codec == VideoCodec::kLossless ? video::Codec::kLossless : video::Codec::kH264;
}

VideoCodec ToolCodec(video::Codec codec) {
  return codec == video::Codec::kLossless ? VideoCodec::kLossless : VideoCodec::kH264;
}

void CheckVideoInputs(const transition::Effect& effect, const RenderOptions& render) {
  effect.ChooseDepth(render.depth, 8);
  std::optional<video::Tools> tools;
  std::vector<fs::path> files;
  for (const std::optional<fs::path>& clip : {render.video.clip_from, render.video.clip_to}) {
    if (clip) files.push_back(*clip);
  }
  if (!render.input.empty()) files.push_back(render.input);
  for (const LayerChoice* layer : {&render.reveal, &render.gradient}) {
    if (layer->kind == LayerChoice::Kind::kFile) files.push_back(layer->file);
  }
  for (const fs::path& file : files) {
    if (!IsClipFile(file)) {
      transition::ReadPicture(file);
      continue;
    }
    if (!tools) tools = FindVideoTools(render.video);
    try {
      video::Probe(*tools, file);
    } catch (const video::VideoError& error) {
      throw ToolError(error.what(), kExitFailure);
    }
  }
}

int RunVideoRender(const transition::Effect& effect, const RenderOptions& render,
                   const transition::CompletionRamp* completion) {
  try {
    VideoRun run(effect, render);
    if (render.video.clip_from) return run.Transition();
    return run.Sequence(completion);
  } catch (const video::Stopped&) {
    std::fprintf(stderr, "lumivane: stopped\n");
    return 128 + InterruptGuard::Signal();
  } catch (const video::VideoError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
}

}  // namespace lumivane_tool
