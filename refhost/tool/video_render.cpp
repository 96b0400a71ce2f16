// Renders with clips and video outputs. Layers that are clips are decoded by ffmpeg at the
// output's size and rate; each output frame is rendered with its time in PF_InData, and goes to
// numbered PNG files or to an encoder writing a temporary file that becomes the video only when
// every frame is in.
#include "video_render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "frame_files.h"
#include "layer_choice.h"
#include "memory_budget.h"
#include "progress.h"
#include "tool_support.h"
#include "video_options.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

using transition::kCompletionName;
using transition::kGradientName;
using transition::kRevealName;
using transition::ToHostImage;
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
  video::ColorTags color;  // of the first clip, for the output's tags
  int bits() const { return depth == refhost::Depth::k16 ? 16 : 8; }
};

// A clip decoded at the layout's size, laid in by fit; at its own size when own_size (a
// gradient that its shaping fits to the frame).
video::VideoReader::Settings ReaderSettings(const Layout& layout, const video::StreamInfo& info,
                                            video::Fit fit, bool own_size = false) {
  video::VideoReader::Settings settings;
  settings.width = own_size ? info.width : layout.width;
  settings.height = own_size ? info.height : layout.height;
  settings.rate = layout.rate;
  settings.bits = layout.bits();
  settings.fit = fit;
  settings.deep_source = info.deep();
  settings.source_pixel_format = info.pixel_format;
  settings.source_height = info.height;
  settings.source_color = info.color;
  settings.stop = StopRequested;
  return settings;
}

std::string SizeAndRate(int32_t width, int32_t height, video::Rational rate) {
  return std::to_string(width) + "x" + std::to_string(height) + " at " + video::FormatRate(rate) +
         " fps";
}

// Frames of a time at a rate; both are bounded by the options' checks (at most a day at 1000
// frames a second), so the product fits.
int64_t FramesOf(double seconds, video::Rational rate) {
  return std::llround(seconds * rate.value());
}

// One line for every clip that ffmpeg rescales or resamples.
void NoteConversion(const RenderOptions& render, const fs::path& file,
                    const video::StreamInfo& info, const video::VideoReader::Settings& settings) {
  const bool resized = info.width != settings.width || info.height != settings.height;
  if (render.quiet || (!resized && info.frame_rate == settings.rate)) return;
  const char* verb = !resized                            ? "resampling"
                     : settings.fit == video::Fit::kFit  ? "fitting"
                     : settings.fit == video::Fit::kFill ? "filling"
                                                         : "stretching";
  std::fprintf(stderr, "%s %s %s into %s\n", verb, Quoted(file).c_str(),
               SizeAndRate(info.width, info.height, info.frame_rate).c_str(),
               SizeAndRate(settings.width, settings.height, settings.rate).c_str());
}

// A decoded frame, shared by whoever holds it (a clip layer, a transition's held frames) and the
// frames that copy or render it, which unpack it on their own threads.
using SharedFrame = std::shared_ptr<const video::RawFrame>;

// The frames of a clip in order, or of a still: its first frame, held for a number of frames.
class FrameFeed {
 public:
  FrameFeed(const video::Tools& tools, const fs::path& file,
            const video::VideoReader::Settings& settings, std::optional<int64_t> still_frames)
      : reader_(tools, file, settings), still_left_(still_frames) {}

  // The next frame as decoded, or null after the last; a still's is the same frame each time.
  SharedFrame Next() {
    video::RawFrame frame;
    if (!still_left_) {
      if (!reader_.NextRaw(frame)) return nullptr;
      return std::make_shared<const video::RawFrame>(std::move(frame));
    }
    if (still_ == nullptr) {
      if (!reader_.NextRaw(frame)) {
        throw ToolError("the picture " + Quoted(reader_.file()) + " has no frame", kExitFailure);
      }
      reader_.Close();  // one frame is all a still needs
      still_ = std::make_shared<const video::RawFrame>(std::move(frame));
    }
    if (*still_left_ <= 0) return nullptr;
    --*still_left_;
    return still_;
  }
  // No more frames are wanted: the decoder ends now rather than at its end.
  void Close() { reader_.Close(); }

 private:
  video::VideoReader reader_;
  std::optional<int64_t> still_left_;
  SharedFrame still_;
};

// A probe that hangs ends at a stop request, as every other wait on a child does.
video::StreamInfo ProbeClip(const video::Tools& tools, const fs::path& file) {
  return video::Probe(tools, file, StopRequested);
}

// The picture of a decoded frame.
imaging::RgbaImage Unpacked(const video::RawFrame& raw) {
  imaging::RgbaImage picture;
  video::Unpack(raw, picture);
  return picture;
}

// A decoded frame as a world, without the picture between.
refhost::HostImage ToHostImage(const video::RawFrame& raw, refhost::Depth depth) {
  const size_t samples = size_t(raw.width) * size_t(raw.height) * 4;
  if (raw.bytes.size() != samples * (raw.wide ? 2u : 1u)) {
    throw std::logic_error("a decoded frame has the wrong length for its size");
  }
  return transition::ToHostImage(
      transition::PackedSamples{raw.bytes.data(), raw.width, raw.height, raw.bits, raw.wide},
      depth);
}

// A layer clip read in output order; past its end its last frame holds. Its frames stay as
// decoded, shared with the frames that unpack them on their own threads.
class ClipLayer {
 public:
  ClipLayer(const video::Tools& tools, const fs::path& file,
            const video::VideoReader::Settings& settings,
            std::optional<int64_t> still_frames = std::nullopt)
      : file_(file), feed_(tools, file, settings, still_frames) {}

  // Whether the clip has a frame of that index (from 0); indices never go back.
  bool Has(int64_t index) {
    while (index_ < index && !ended_) {
      if (SharedFrame next = feed_.Next()) {
        frame_ = std::move(next);
        ++index_;
      } else {
        ended_ = true;
      }
    }
    return index_ >= index;
  }
  const fs::path& file() const { return file_; }
  // The frame of that index, or past the clip's end its last.
  SharedFrame Frame(int64_t index) {
    Has(index);
    if (index_ < 0) throw ToolError("the clip " + Quoted(file_) + " has no frames", kExitFailure);
    return frame_;
  }

 private:
  fs::path file_;
  FrameFeed feed_;
  SharedFrame frame_;
  int64_t index_ = -1;
  bool ended_ = false;
};

// The worlds one frame's render owns: its layers' clip frames, made into worlds for it alone on
// its own thread, so that it can render beside other frames.
class FrameWorlds {
 public:
  // A clip's frame as layer param_index (kInput: the effect's own layer) at the layout's size
  // and depth, shaped as a gradient when shaping is given.
  static constexpr int32_t kInput = -1;
  void Add(int32_t param_index, SharedFrame frame, const Layout& layout,
           const GradientShaping* shaping) {
    pending_.push_back(Pending{param_index, std::move(frame), layout, shaping});
  }
  // Makes the worlds, points the job's layers at them and lets the decoded frames go.
  void Make(refhost::RenderJob& job) {
    for (Pending& layer : pending_) {
      const Layout& layout = layer.layout;
      worlds_.push_back(std::make_unique<refhost::HostImage>(
          layer.shaping != nullptr
              ? transition::GradientWorld(Unpacked(*layer.frame), layout.width, layout.height,
                                          *layer.shaping, layout.depth)
              : ToHostImage(*layer.frame, layout.depth)));
      layer.frame.reset();
      if (layer.param_index == kInput) {
        job.input = worlds_.back().get();
      } else {
        job.layers[layer.param_index] = {refhost::LayerSource::Kind::kImage, worlds_.back().get()};
      }
    }
    pending_.clear();
  }
  // Gives the worlds back once the render is done: a finished frame may wait long to go out.
  void Clear() {
    pending_.clear();
    worlds_.clear();
  }

 private:
  struct Pending {
    int32_t param_index;
    SharedFrame frame;
    Layout layout;
    const GradientShaping* shaping;
  };
  std::vector<Pending> pending_;
  std::vector<std::unique_ptr<refhost::HostImage>> worlds_;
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

  bool IsClip() const { return clip_ != nullptr; }

  // Sets the layer for frame index (from 0) in layers. A clip's frame goes to `owned`, which
  // makes it a world for the frame's render (FrameWorlds::Make); a picture's world is the feed's
  // own and is only read.
  void Apply(int64_t frame_index, std::map<int32_t, refhost::LayerSource>& layers,
             FrameWorlds& owned) {
    if (index_ == 0) return;  // the module's declared default
    refhost::LayerSource source;
    source.kind = kind_;
    if (clip_) {
      owned.Add(index_, clip_->Frame(frame_index), layout_, shaping_);
    } else if (kind_ == refhost::LayerSource::Kind::kImage) {
      source.image = &world_;
    }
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

// What a sink makes of a frame where the frame was made: a picture file staged beside its place,
// or the encoder's packed samples.
struct PreparedFrame {
  std::optional<imaging::StagedFile> file;
  std::vector<uint8_t> samples;
};

// Kept and Prepare are called from the threads that make the frames, several at once; Put in the
// frames' order from the run's own thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The frame already written whole under that number (--skip-existing), if any.
  virtual std::optional<imaging::RgbaImage> Kept(int64_t) const { return std::nullopt; }
  // What Put sends for a frame, made from its world where the frame was made.
  virtual PreparedFrame Prepare(int64_t number, const refhost::HostImage& world) const = 0;
  // Sends a prepared frame. The frame's picture is there only where the contact sheet needs it;
  // otherwise it is empty.
  virtual void Put(int64_t number, const imaging::RgbaImage& frame, PreparedFrame& prepared) = 0;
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
        png_compression_(render.png_compression),
        width_(width),
        height_(height) {
    if (FramePattern::LooksLikePattern(render.output)) {
      pattern_ = std::get<FramePattern>(FramePattern::Parse(render.output));
    }
  }
  std::optional<imaging::RgbaImage> Kept(int64_t number) const override {
    if (!skip_existing_) return std::nullopt;
    return ReadFinishedFrame(Name(number), width_, height_);
  }
  // The file is written and flushed on the frame's thread; Put only renames it into place.
  PreparedFrame Prepare(int64_t number, const refhost::HostImage& world) const override {
    const std::string name = Name(number);
    return PreparedFrame{StageFrame(name, EncodeFrame(name, world, png_compression_)), {}};
  }
  void Put(int64_t, const imaging::RgbaImage&, PreparedFrame& prepared) override {
    placement_.Place(*prepared.file, overwrite_);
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
  imaging::PngCompression png_compression_;
  int32_t width_;
  int32_t height_;
  FramePlacement placement_;
};

class VideoSink : public FrameSink {
 public:
  VideoSink(const video::Tools& tools, const RenderOptions& render, int32_t width, int32_t height,
            const Layout& layout)
      : file_(render.output), writer_(tools, file_, Settings(render, width, height, layout)) {}
  // Frames are packed for the encoder where they are made, several at once; Put only sends
  // them, in order.
  PreparedFrame Prepare(int64_t, const refhost::HostImage& world) const override {
    return PreparedFrame{std::nullopt, transition::PackForVideo(world)};
  }
  void Put(int64_t, const imaging::RgbaImage&, PreparedFrame& prepared) override {
    writer_.WritePacked(prepared.samples);
  }
  std::string Name(int64_t) const override { return file_.string(); }
  void Finish() override { writer_.Finish(); }
  bool KeepsCompleteFrames() const override { return false; }
  void SetAudio(video::AudioPlan plan) { writer_.SetAudio(std::move(plan)); }

 private:
  static video::VideoWriter::Settings Settings(const RenderOptions& render, int32_t width,
                                               int32_t height, const Layout& layout) {
    video::VideoWriter::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.rate = layout.rate;
    settings.bits = layout.bits();
    settings.codec = render.video.codec;
    settings.encoder = render.video.encoder;
    settings.color = video::OutputColor(layout.color);
    settings.overwrite = render.overwrite;
    settings.stop = StopRequested;
    return settings;
  }
  fs::path file_;
  video::VideoWriter writer_;
};

// ---- The run -----------------------------------------------------------------------------------

// A frame made on a thread of its own, ready to go out in order.
struct MadeFrame {
  imaging::RgbaImage image;  // the picture, made only for a contact sheet (or kept)
  PreparedFrame prepared;    // what the sink made of it there
  bool kept = false;         // --skip-existing found it whole: image is the file's
};

class VideoRun {
 public:
  VideoRun(const transition::Effect& effect, const RenderOptions& render)
      : effect_(effect),
        render_(render),
        sliders_(effect.SliderValues(ToSliderSettings(render.sliders))),
        tools_(FindVideoTools(render.video)) {}
  ~VideoRun() { AbandonFrames(); }
  VideoRun(const VideoRun&) = delete;
  VideoRun& operator=(const VideoRun&) = delete;

  int Transition();
  int Sequence(const transition::CompletionRamp* completion);

 private:
  // One side of a clip transition: a clip, or a still picture held for still_seconds.
  struct Side {
    fs::path file;
    video::StreamInfo info;
    std::optional<double> still_seconds;
    bool has_audio() const { return !still_seconds && info.audio.has_value(); }
    std::optional<int64_t> StillFrames(video::Rational rate) const {
      if (!still_seconds) return std::nullopt;
      return std::max<int64_t>(1, FramesOf(*still_seconds, rate));
    }
    // The frames it is expected to give (a clip's from its duration).
    int64_t Frames(video::Rational rate) const {
      return still_seconds ? *StillFrames(rate) : info.FramesAt(rate);
    }
  };
  struct Placement {
    int64_t overlap = 1;
    std::optional<int64_t> start;  // --offset in frames
    uint64_t held_bytes = 0;       // the first clip's frames held at most, as decoded
  };
  // What every overlap frame of one transition shares.
  struct TransitionRun {
    const refhost::ParamInfo& completion;
    const refhost::ParamInfo& reveal;
    LayerFeed& gradient;
    Placement place;
    Layout layout;
  };

  Side ProbeSide(const fs::path& file, std::optional<double> still_seconds);
  Layout TransitionLayout(const Side& from, const Side& to) const;
  void CheckEncodable(const Layout& layout, bool deep_source) const;
  Placement PlaceOverlap(const Side& from, const Side& to, const Layout& layout) const;
  static ToolError TooShort(const fs::path& clip, int64_t frames, int64_t overlap,
                            const Layout& layout);
  video::VideoReader::Settings SideSettings(const Side& side, const Layout& layout) const;
  int64_t FirstSide(const TransitionRun& run, const Side& from, FrameFeed& from_feed,
                    std::unique_ptr<ClipLayer>& to_clip,
                    const std::function<std::unique_ptr<ClipLayer>()>& reopen_to);
  std::optional<int64_t> GuessOverlapStart(const TransitionRun& run, const Side& from) const;
  // "Completion" at overlap frame k: from its minimum to its maximum over the overlap, eased.
  PF_Fixed OverlapValue(const TransitionRun& run, int64_t k) const {
    return transition::EasedValue(run.completion.slider.valid_min, run.completion.slider.valid_max,
                                  k + 1, run.place.overlap, render_.easing);
  }
  void RenderOverlapFrame(const TransitionRun& run, int64_t k, SharedFrame from_frame,
                          SharedFrame to_frame);
  // Overlap frame k, rendered as output frame `number`: what its thread does.
  std::function<MadeFrame()> OverlapFrame(const TransitionRun& run, int64_t k, int64_t number,
                                          SharedFrame from_frame, SharedFrame to_frame);
  void StartEarly(const TransitionRun& run, int64_t k, int64_t number, SharedFrame from_frame,
                  SharedFrame to_frame);
  void DropEarly();
  int64_t SecondSide(const TransitionRun& run, const Side& to, ClipLayer& to_clip);
  video::AudioPlan BaseAudioPlan(const video::StreamInfo* source, video::Rational rate) const;
  std::optional<video::AudioPlan> TransitionAudio(const Side& from, const Side& to,
                                                  int64_t from_frames, int64_t to_frames,
                                                  int64_t overlap, video::Rational rate);
  std::optional<video::AudioPlan> SequenceAudio(const video::StreamInfo* input, int64_t first,
                                                video::Rational rate);
  void NoteAudioDropped(bool inputs_have_audio) const;
  void WarnIfUnchanged(bool input_is_clip) const;
  Layout SequenceLayout(const video::StreamInfo* input, const imaging::RgbaImage& picture);
  int Stopped();

  void ChooseLayer(LayerFeed& feed, const LayerChoice& choice, const char* name, const char* option,
                   const Layout& layout);
  // Opens the output and chooses the frames in flight; each frame holds layers_per_frame
  // pictures of its own, and the run held_bytes apart from them.
  void Start(const Layout& layout, int64_t expected_frames, int layers_per_frame,
             uint64_t held_bytes = 0);
  refhost::RenderJob Job(int64_t frame_index, const Layout& layout) const;

  // Frames are made on threads of their own, as many at once as the layout chose, and go out in
  // the order they were started: StartFrame first delivers the oldest while the window is full.
  template <typename Make>
  void StartFrame(int64_t number, double completion, Make make);
  void StartCopy(int64_t number, double completion, SharedFrame frame);
  // On a frame's thread: the frame --skip-existing keeps, and a rendered frame.
  std::optional<MadeFrame> KeptFrame(int64_t number) const;
  MadeFrame Rendered(refhost::RenderJob job, int64_t number);
  // A frame made as a world: what the sink sends for it, and its picture for a contact sheet.
  MadeFrame Made(int64_t number, const refhost::HostImage& world) const;
  void DeliverOldest();
  void DeliverAll();
  void AbandonFrames();  // stops the frames in flight and waits for them
  refhost::HostImage TakeSpare();
  void GiveSpare(refhost::HostImage output);
  int Finish(std::optional<video::AudioPlan> audio);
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
  int64_t number_ = 0;  // the last frame number of a clip transition
  transition::FrameLayout parallelism_;
  uint64_t memory_room_ = 0;  // what the memory limit leaves beyond the run's estimate

  // Shared with the frames' threads.
  std::mutex shown_mutex_;  // guards progress_ while frames are in flight
  int64_t shown_ = 0;       // the frame whose progress the display follows
  std::atomic<bool> abandon_{false};
  std::mutex spares_mutex_;
  std::vector<refhost::HostImage> spare_outputs_;  // finished frames' memory, lent to renders

  // Ends the frames in flight when the scope that holds what they read is left.
  struct FramesEndHere {
    VideoRun& run;
    ~FramesEndHere() { run.AbandonFrames(); }
  };
  struct InFlight {
    int64_t number;
    double completion;
    std::future<MadeFrame> made;
  };
  // Overlap frames of a clip transition rendered before the first clip's end shows where the
  // overlap starts: they join in_flight_ when it starts where the probe said, and are dropped
  // when it does not.
  std::deque<InFlight> early_;
  std::deque<InFlight> in_flight_;  // last, so that its threads end before what they use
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
        // A gradient clip is laid over the frame as a gradient picture is: stretched as the host
        // does, or by its shaping (--gradient-fit) from the clip's own size; other layers by
        // --clip-fit.
        const bool gradient = &choice == &render_.gradient;
        const video::VideoReader::Settings settings =
            ReaderSettings(layout, info, gradient ? video::Fit::kStretch : render_.video.clip_fit,
                           shaping != nullptr);
        NoteConversion(render_, choice.file, info, settings);
        feed.SetClip(param.index, std::make_unique<ClipLayer>(tools_, choice.file, settings),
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

void VideoRun::Start(const Layout& layout, int64_t expected_frames, int layers_per_frame,
                     uint64_t held_bytes) {
  const PF_RationalScale scale{1, uint32_t(render_.downsample)};
  out_width_ = refhost::DownsampledLength(layout.width, scale);
  out_height_ = refhost::DownsampledLength(layout.height, scale);
  MemoryPlan memory;
  memory.frame_pixels = int64_t(layout.width) * layout.height;
  memory.frame_layer_pixels = memory.frame_pixels * layers_per_frame;
  memory.pixel_bytes = layout.depth == refhost::Depth::k16 ? 8 : 4;
  memory.held_bytes = held_bytes;
  const int wanted = ChooseParallelism(effect_, expected_frames, render_.threads).frames;
  // A transition between clips renders at full resolution: only its size lowers the memory.
  const int fit = FramesThatFit(
      memory, wanted, render_.memory_limit.value_or(DefaultMemoryLimit()),
      render_.memory_limit.has_value(),
      render_.video.clip_from ? "a smaller --size or --depth 8" : kLoweredByResolution);
  parallelism_ = ChooseParallelism(effect_, expected_frames, render_.threads, fit);
  const uint64_t limit = render_.memory_limit.value_or(DefaultMemoryLimit());
  const uint64_t estimate = EstimatedBytes(memory, parallelism_.frames);
  memory_room_ = estimate < limit ? limit - estimate : 0;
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
  settings.threads = parallelism_.threads;
  SetFrameTime(settings, frame_index, layout.rate);
  job.channels_in_range = true;  // decoded frames and the tool's pictures, by their conversion
  return job;
}

template <typename Make>
void VideoRun::StartFrame(int64_t number, double completion, Make make) {
  while (!in_flight_.empty() && int(in_flight_.size()) >= parallelism_.frames) DeliverOldest();
  if (InterruptGuard::Interrupted()) throw video::Stopped();
  in_flight_.push_back(
      InFlight{number, completion, std::async(std::launch::async, std::move(make))});
}

// A frame of a clip that goes out as it came in (unpacked and prepared for the sink on its own
// thread).
void VideoRun::StartCopy(int64_t number, double completion, SharedFrame raw) {
  StartFrame(number, completion, [this, number, raw = std::move(raw)]() mutable -> MadeFrame {
    if (std::optional<MadeFrame> kept = KeptFrame(number)) return std::move(*kept);
    // As a world, at the precision of every rendered frame, so that copies and renders agree.
    const refhost::HostImage world =
        ToHostImage(*raw, raw->bits == 16 ? refhost::Depth::k16 : refhost::Depth::k8);
    raw.reset();
    return Made(number, world);
  });
}

MadeFrame VideoRun::Made(int64_t number, const refhost::HostImage& world) const {
  MadeFrame made;
  made.prepared = sink_->Prepare(number, world);
  if (sheet_) made.image = transition::ToRgbaImage(world);
  return made;
}

std::optional<MadeFrame> VideoRun::KeptFrame(int64_t number) const {
  std::optional<imaging::RgbaImage> kept = sink_->Kept(number);
  if (!kept) return std::nullopt;
  return MadeFrame{std::move(*kept), {}, true};
}

MadeFrame VideoRun::Rendered(refhost::RenderJob job, int64_t number) {
  job.progress = [this, number](int64_t done, int64_t total) {
    if (abandon_.load()) return false;
    std::lock_guard<std::mutex> lock(shown_mutex_);
    if (shown_ == number) return progress_->Update(done, total);
    return !InterruptGuard::Interrupted();
  };
  refhost::HostImage output =
      effect_.RenderJob(std::move(job), "frame " + std::to_string(number), TakeSpare());
  if (InterruptGuard::Interrupted() || abandon_.load()) throw video::Stopped();
  MadeFrame made = Made(number, output);
  GiveSpare(std::move(output));  // a later frame renders into this memory
  return made;
}

void VideoRun::DeliverOldest() {
  InFlight oldest = std::move(in_flight_.front());
  in_flight_.pop_front();
  {
    std::lock_guard<std::mutex> lock(shown_mutex_);
    shown_ = oldest.number;
    progress_->StartFrame(oldest.number, oldest.completion);
  }
  MadeFrame made = oldest.made.get();  // what the frame's thread threw comes out here
  if (!made.kept) sink_->Put(oldest.number, made.image, made.prepared);
  if (sheet_) sheet_->Add(made.image);
  ++frames_done_;
  std::lock_guard<std::mutex> lock(shown_mutex_);
  progress_->FrameWritten(sink_->Name(oldest.number) +
                          (made.kept ? " (kept: it was there already)" : ""));
}

void VideoRun::DeliverAll() {
  while (!in_flight_.empty()) DeliverOldest();
}

void VideoRun::AbandonFrames() {
  abandon_.store(true);
  in_flight_.clear();  // each future waits for its thread
  early_.clear();
  abandon_.store(false);
}

refhost::HostImage VideoRun::TakeSpare() {
  std::lock_guard<std::mutex> lock(spares_mutex_);
  if (spare_outputs_.empty()) return {};
  refhost::HostImage spare = std::move(spare_outputs_.back());
  spare_outputs_.pop_back();
  return spare;
}

void VideoRun::GiveSpare(refhost::HostImage output) {
  std::lock_guard<std::mutex> lock(spares_mutex_);
  spare_outputs_.push_back(std::move(output));
}

int VideoRun::Finish(std::optional<video::AudioPlan> audio) {
  const bool with_audio = audio.has_value();
  if (audio) static_cast<VideoSink&>(*sink_).SetAudio(std::move(*audio));
  sink_->Finish();
  progress_->Finish();
  if (sheet_ && !sheet_->empty()) {
    transition::WritePicture(*render_.contact_sheet, sheet_->Build(), render_.overwrite);
    if (!render_.quiet)
      std::fprintf(stderr, "contact sheet: %s\n", render_.contact_sheet->string().c_str());
  }
  if (!render_.quiet && !sink_->KeepsCompleteFrames()) {
    std::fprintf(stderr, "video: %" PRId64 " frames%s in %s\n", frames_done_,
                 with_audio ? " with audio" : "", Quoted(render_.output).c_str());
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

// ---- Clip transitions --------------------------------------------------------------------------

VideoRun::Side VideoRun::ProbeSide(const fs::path& file, std::optional<double> still_seconds) {
  Side side;
  side.file = file;
  side.info = ProbeClip(tools_, file);
  side.still_seconds = still_seconds;
  return side;
}

// The output's frames: --size and --fps, or the first clip's; a still opening the transition
// takes the second clip's rate.
Layout VideoRun::TransitionLayout(const Side& from, const Side& to) const {
  const Side& clip = from.still_seconds && !to.still_seconds ? to : from;
  Layout layout;
  layout.width = render_.video.size ? render_.video.size->width : from.info.width;
  layout.height = render_.video.size ? render_.video.size->height : from.info.height;
  layout.rate = render_.video.fps ? video::Rational{render_.video.fps->num, render_.video.fps->den}
                : clip.still_seconds ? kDefaultRate
                                     : clip.info.frame_rate;
  layout.depth = effect_.ChooseDepth(render_.depth, from.info.deep() || to.info.deep() ? 16 : 8);
  layout.color = clip.info.CarriedColor();
  return layout;
}

// A size or rate the encoder cannot take is refused before any frame is decoded, with the way
// out; a deep source into an 8-bit codec is told.
void VideoRun::CheckEncodable(const Layout& layout, bool deep_source) const {
  const auto container = video::ContainerFor(render_.output);
  if (!container) return;
  const video::Codec codec = render_.video.codec;
  if (const auto problem = video::SizeProblem(codec, layout.width, layout.height)) {
    throw ToolError("cannot write " + Quoted(render_.output) + ": " + *problem +
                        (render_.video.size ? "; give another --size"
                                            : "; give the output's size with --size WxH (for "
                                              "a picture input, use a codec such as lossless)"),
                    render_.video.size ? kExitUsage : kExitFailure);
  }
  if (const auto problem = video::RateProblem(*container, layout.rate)) {
    throw ToolError(
        "cannot write " + Quoted(render_.output) + ": " + *problem + "; give one with --fps",
        render_.video.fps ? kExitUsage : kExitFailure);
  }
  if (deep_source && !video::KeepsDeepSamples(codec) && !render_.quiet) {
    std::fprintf(stderr,
                 "note: the source has more than 8 bits per channel and %s keeps 8; h264-10, "
                 "hevc-10, prores, dnxhr-hqx or lossless keep them\n",
                 std::string(video::CodecName(codec)).c_str());
  }
}

// The audio's sample rate and channels: the first clip's, or 48 kHz stereo; WebM's Opus and MXF
// take 48 kHz only, and Opus here takes at most stereo.
video::AudioPlan VideoRun::BaseAudioPlan(const video::StreamInfo* source,
                                         video::Rational rate) const {
  video::AudioPlan plan;
  plan.frame_rate = rate;
  const std::string container = video::ContainerFor(render_.output).value_or("");
  if (source != nullptr && source->audio) {
    const video::AudioStreamInfo& audio = *source->audio;
    plan.sample_rate = audio.sample_rate;
    plan.channel_layout = !audio.channel_layout.empty() ? audio.channel_layout
                          : audio.channels == 1         ? "mono"
                          : audio.channels == 6         ? "5.1"
                          : audio.channels == 8         ? "7.1"
                                                        : "stereo";
    if (container == "webm" && audio.channels > 2) plan.channel_layout = "stereo";
  }
  if (video::NeedsRate48k(container)) plan.sample_rate = 48000;
  return plan;
}

// What --audio asks of two sides, when any of it has a track to give.
std::optional<video::AudioPlan> VideoRun::TransitionAudio(const Side& from, const Side& to,
                                                          int64_t from_frames, int64_t to_frames,
                                                          int64_t overlap, video::Rational rate) {
  const AudioChoice choice = render_.video.audio.value_or(AudioChoice::kMix);
  const bool use_from = from.has_audio() && choice != AudioChoice::kSecond;
  const bool use_to = to.has_audio() && choice != AudioChoice::kFirst;
  if (choice == AudioChoice::kNone || (!use_from && !use_to)) return std::nullopt;
  if (!IsVideoFile(render_.output)) return std::nullopt;
  video::AudioPlan plan = BaseAudioPlan(from.has_audio() ? &from.info : nullptr, rate);
  plan.first = {use_from ? std::optional(from.file) : std::nullopt, 0, from_frames};
  plan.second = video::AudioPiece{use_to ? std::optional(to.file) : std::nullopt, 0, to_frames};
  plan.overlap_frames = overlap;
  return plan;
}

// Numbered PNG files hold no audio: said once, before the first frame, when there is some.
void VideoRun::NoteAudioDropped(bool inputs_have_audio) const {
  if (!inputs_have_audio || IsVideoFile(render_.output) || render_.quiet ||
      render_.video.audio == AudioChoice::kNone) {
    return;
  }
  std::fprintf(stderr, "note: PNG frames hold no audio; the clips' audio is left out\n");
}

// The overlap's frames, and where it starts in the first side (nullopt: at its end, found by
// reading it). Throws for an overlap or offset that does not fit the sides or the memory.
VideoRun::Placement VideoRun::PlaceOverlap(const Side& from, const Side& to,
                                           const Layout& layout) const {
  Placement place;
  place.overlap = std::max<int64_t>(1, FramesOf(*render_.video.overlap_seconds, layout.rate));
  const int64_t from_frames = from.Frames(layout.rate);
  const int64_t to_frames = to.Frames(layout.rate);
  if (place.overlap > from_frames) throw TooShort(from.file, from_frames, place.overlap, layout);
  if (place.overlap > to_frames) throw TooShort(to.file, to_frames, place.overlap, layout);
  if (render_.video.offset_seconds) {
    place.start = FramesOf(*render_.video.offset_seconds, layout.rate);
    if (*place.start + place.overlap > from_frames) {
      throw ToolError("--offset " + std::to_string(*place.start) + " frames plus the overlap of " +
                          std::to_string(place.overlap) + " goes past the end of " +
                          Quoted(from.file) + " (" + std::to_string(from_frames) + " frames at " +
                          video::FormatRate(layout.rate) + " frames a second)",
                      kExitFailure);
    }
  }
  // Held as decoded: 4 bytes a pixel, 8 for a deep clip at 16 bits.
  const uint64_t sample_bytes = layout.depth == refhost::Depth::k16 && from.info.deep() ? 2 : 1;
  const uint64_t frame_bytes = uint64_t(layout.width) * uint64_t(layout.height) * 4 * sample_bytes;
  place.held_bytes = uint64_t(place.overlap) * frame_bytes;
  if (place.held_bytes > kMaxOverlapBytes) {
    throw ToolError("--overlap of " + std::to_string(place.overlap) + " frames at " +
                        std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                        " needs more than 4 GiB to hold; make it shorter or the --size smaller",
                    kExitFailure);
  }
  const int64_t hold = render_.easing.hold.value_or(0);
  if (hold > 0 && hold >= place.overlap - 1) {
    throw ToolError("a hold of " + std::to_string(hold) + " frame steps leaves none to move in: " +
                        "the overlap's " + std::to_string(place.overlap) + " frames have " +
                        std::to_string(place.overlap - 1),
                    kExitUsage);
  }
  return place;
}

ToolError VideoRun::TooShort(const fs::path& clip, int64_t frames, int64_t overlap,
                             const Layout& layout) {
  return ToolError("--overlap " + std::to_string(overlap) + " frames at " +
                       video::FormatRate(layout.rate) + " frames a second is longer than " +
                       Quoted(clip) + " (" + std::to_string(frames) + " frames)",
                   kExitFailure);
}

// The end of one clip into the start of the other: the first clip's frames up to the overlap,
// then the overlap rendered with "Completion" from its minimum to its maximum (eased as
// --easing says), then the rest of the second clip. Without --offset the first clip's last
// frames are held until its end shows where the overlap starts.
int VideoRun::Transition() {
  if (render_.downsample != 1) {
    throw ToolError(
        "--resolution: a transition between clips renders at full resolution; give "
        "the output's size with --size",
        kExitUsage);
  }
  // Both probes at once: each starts a process and reads the head of its file. The first
  // clip's failure is the one told when both fail, as if they ran in turn.
  std::future<Side> to_probe = std::async(std::launch::async, [this] {
    return ProbeSide(*render_.video.clip_to, render_.video.to_duration);
  });
  const Side from = ProbeSide(*render_.video.clip_from, render_.video.from_duration);
  const Side to = to_probe.get();
  const Layout layout = TransitionLayout(from, to);
  CheckEncodable(layout, from.info.deep() || to.info.deep());
  const Placement place = PlaceOverlap(from, to, layout);
  NoteAudioDropped(from.has_audio() || to.has_audio());

  const refhost::ParamInfo& completion =
      effect_.RequireParam(kCompletionName, PF_Param_FIX_SLIDER, "--overlap");
  const refhost::ParamInfo& reveal = effect_.RequireParam(kRevealName, PF_Param_LAYER, "--to");
  LayerFeed gradient;
  ChooseLayer(gradient, render_.gradient, kGradientName,
              render_.gradient_generator ? "--gradient-gen" : "--gradient", layout);

  FrameFeed from_feed(tools_, from.file, SideSettings(from, layout), from.StillFrames(layout.rate));
  const video::VideoReader::Settings to_settings = SideSettings(to, layout);
  const auto open_to = [&] {
    return std::make_unique<ClipLayer>(tools_, to.file, to_settings, to.StillFrames(layout.rate));
  };
  std::unique_ptr<ClipLayer> to_clip = open_to();
  // An overlap frame holds both clips' frames, as decoded and as worlds.
  Start(layout,
        (place.start ? *place.start + place.overlap : from.Frames(layout.rate)) +
            to.Frames(layout.rate) - place.overlap,
        3, place.held_bytes);
  TransitionRun run{completion, reveal, gradient, place, layout};
  const FramesEndHere frames_end_here{*this};
  try {
    const int64_t from_used = FirstSide(run, from, from_feed, to_clip, open_to);
    const int64_t to_used = SecondSide(run, to, *to_clip);
    DeliverAll();
    return Finish(TransitionAudio(from, to, from_used, to_used, place.overlap, layout.rate));
  } catch (const video::Stopped&) {
    return Stopped();
  }
}

video::VideoReader::Settings VideoRun::SideSettings(const Side& side, const Layout& layout) const {
  video::VideoReader::Settings settings = ReaderSettings(layout, side.info, render_.video.clip_fit);
  settings.first_frame_only = side.still_seconds.has_value();
  if (side.still_seconds) {
    video::StreamInfo still = side.info;
    still.frame_rate = layout.rate;  // a still has no rate to change
    NoteConversion(render_, side.file, still, settings);
  } else {
    NoteConversion(render_, side.file, side.info, settings);
  }
  return settings;
}

// The first side's frames up to the overlap and the overlap itself; returns how many frames of
// it the output took. Where the overlap may start where the probe says, its frames are rendered
// as the first clip is read (StartEarly); if the clip's end shows otherwise, they are dropped,
// the second clip is opened again and the overlap is rendered from the frames held.
int64_t VideoRun::FirstSide(const TransitionRun& run, const Side& from, FrameFeed& from_feed,
                            std::unique_ptr<ClipLayer>& to_clip,
                            const std::function<std::unique_ptr<ClipLayer>()>& reopen_to) {
  const int64_t overlap = run.place.overlap;
  const int64_t limit = run.place.start ? *run.place.start + overlap : INT64_MAX;
  const double first = FixedToPercent(run.completion.slider.valid_min);
  const int64_t number_before = number_;
  std::optional<int64_t> guess = GuessOverlapStart(run, from);
  bool second_taken = false;  // frames of the second clip went to early frames
  const auto give_up_guess = [&] {
    DropEarly();
    guess.reset();
  };
  std::deque<SharedFrame> held;  // as decoded: unpacked by the frames that use them
  int64_t read = 0;
  for (SharedFrame frame; read < limit && (frame = from_feed.Next()) != nullptr; ++read) {
    held.push_back(std::move(frame));
    if (guess && read >= *guess) {
      const int64_t k = read - *guess;
      if (k < overlap && to_clip->Has(k)) {
        StartEarly(run, k, number_before + read + 1, held.back(), to_clip->Frame(k));
        second_taken = true;
      } else {
        give_up_guess();  // the clip goes on past the guess, or the second is too short
      }
    }
    if (int64_t(held.size()) <= overlap) continue;
    StartCopy(++number_, first, std::move(held.front()));
    held.pop_front();
  }
  from_feed.Close();
  if (guess && read == *guess + overlap) {
    // Where the probe said: the copies before the overlap are all on their way, and the
    // overlap's frames follow them out.
    for (InFlight& frame : early_) in_flight_.push_back(std::move(frame));
    early_.clear();
    number_ += overlap;
    return read;
  }
  give_up_guess();
  if (second_taken) to_clip = reopen_to();  // its first frames went to the dropped renders
  if (int64_t(held.size()) < overlap) {
    throw TooShort(from.file, int64_t(held.size()), overlap, run.layout);
  }
  for (int64_t k = 0; k < overlap; ++k) {
    if (!to_clip->Has(k)) throw TooShort(to_clip->file(), k, overlap, run.layout);
    RenderOverlapFrame(run, k, std::move(held[size_t(k)]), to_clip->Frame(k));
  }
  return read;
}

// The first frame of the overlap as the probe places it, when its frames may be rendered as
// the first clip is read: not with --offset (the overlap is placed then), nor with a clip as the
// gradient (its frames are read once, in order), and only where the memory limit leaves room to
// keep every overlap frame made until the clip's end.
std::optional<int64_t> VideoRun::GuessOverlapStart(const TransitionRun& run,
                                                   const Side& from) const {
  if (run.place.start || run.gradient.IsClip()) return std::nullopt;
  const uint64_t pixels = uint64_t(out_width_) * uint64_t(out_height_);
  const uint64_t sample_bytes = run.layout.depth == refhost::Depth::k16 ? 2 : 1;
  // What a finished frame keeps: its file or packed samples, and a contact sheet's picture.
  const uint64_t made_bytes = pixels * 4 * sample_bytes + (sheet_ ? pixels * 8 : 0);
  if (made_bytes * uint64_t(run.place.overlap) > memory_room_) return std::nullopt;
  return from.Frames(run.layout.rate) - run.place.overlap;
}

std::function<MadeFrame()> VideoRun::OverlapFrame(const TransitionRun& run, int64_t k,
                                                  int64_t number, SharedFrame from_frame,
                                                  SharedFrame to_frame) {
  refhost::RenderJob job = Job(number - 1, run.layout);
  auto owned = std::make_shared<FrameWorlds>();  // shared: a std::function must be copyable
  run.gradient.Apply(k, job.layers, *owned);
  job.sliders[run.completion.index] = OverlapValue(run, k);
  owned->Add(FrameWorlds::kInput, std::move(from_frame), run.layout, nullptr);
  owned->Add(run.reveal.index, std::move(to_frame), run.layout, nullptr);
  return [this, number, owned, job = std::move(job)]() mutable -> MadeFrame {
    if (std::optional<MadeFrame> kept = KeptFrame(number)) return std::move(*kept);
    owned->Make(job);
    MadeFrame made = Rendered(std::move(job), number);
    owned->Clear();
    return made;
  };
}

void VideoRun::RenderOverlapFrame(const TransitionRun& run, int64_t k, SharedFrame from_frame,
                                  SharedFrame to_frame) {
  const int64_t number = ++number_;
  StartFrame(number, FixedToPercent(OverlapValue(run, k)),
             OverlapFrame(run, k, number, std::move(from_frame), std::move(to_frame)));
}

// Early frames and the copies before them are made at most as many at once as the layout has
// frames in flight; the first clip's reading waits meanwhile, while they keep the machine busy.
void VideoRun::StartEarly(const TransitionRun& run, int64_t k, int64_t number,
                          SharedFrame from_frame, SharedFrame to_frame) {
  const auto unfinished = [](const InFlight& frame) {
    return frame.made.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  };
  for (;;) {
    const auto running = std::count_if(early_.begin(), early_.end(), unfinished) +
                         std::count_if(in_flight_.begin(), in_flight_.end(), unfinished);
    if (running < std::ptrdiff_t(parallelism_.frames)) break;
    const auto oldest = std::find_if(early_.begin(), early_.end(), unfinished);
    if (oldest != early_.end()) {
      oldest->made.wait();
    } else {
      DeliverOldest();  // a copy still running is among these
    }
  }
  if (InterruptGuard::Interrupted()) throw video::Stopped();
  early_.push_back(InFlight{
      number, FixedToPercent(OverlapValue(run, k)),
      std::async(std::launch::async,
                 OverlapFrame(run, k, number, std::move(from_frame), std::move(to_frame)))});
}

// Waits for the early frames and drops them: what they made, or threw, is not wanted.
void VideoRun::DropEarly() {
  for (InFlight& frame : early_) frame.made.wait();
  early_.clear();
}

// The rest of the second side after the overlap; returns the frames of it the output took.
int64_t VideoRun::SecondSide(const TransitionRun& run, const Side&, ClipLayer& to_clip) {
  const double last = FixedToPercent(run.completion.slider.valid_max);
  int64_t index = run.place.overlap;
  for (; to_clip.Has(index); ++index) {
    StartCopy(++number_, last, to_clip.Frame(index));
  }
  return index;
}

int VideoRun::Stopped() {
  AbandonFrames();
  progress_->Note(sink_->KeepsCompleteFrames()
                      ? "stopped: " + std::to_string(frames_done_) + " complete frame(s) written"
                      : "stopped: no video written");
  return 128 + InterruptGuard::Signal();
}

// The input clip's audio over the frames written, from the time of the first.
std::optional<video::AudioPlan> VideoRun::SequenceAudio(const video::StreamInfo* input,
                                                        int64_t first, video::Rational rate) {
  const AudioChoice choice = render_.video.audio.value_or(AudioChoice::kFirst);
  if (input == nullptr || !input->audio || choice == AudioChoice::kNone) return std::nullopt;
  if (!IsVideoFile(render_.output)) return std::nullopt;
  video::AudioPlan plan = BaseAudioPlan(input, rate);
  plan.first = {fs::path(render_.input), first - 1, frames_done_};
  return plan;
}

// A clip given alone keeps its own layer as the revealed one, or "Completion" where nothing is
// revealed: every frame comes out as it went in, which deserves a word.
void VideoRun::WarnIfUnchanged(bool input_is_clip) const {
  if (render_.quiet || !input_is_clip || render_.frame_count) return;
  const bool own_layer = render_.reveal.kind == LayerChoice::Kind::kDeclaredDefault;
  double minimum = 0.0;
  for (const refhost::ParamInfo& param : effect_.params()) {
    if (param.type == PF_Param_FIX_SLIDER && param.name == kCompletionName) {
      minimum = FixedToPercent(param.slider.valid_min);
    }
  }
  if (!own_layer && DeclaredCompletion() != minimum) return;
  std::fprintf(stderr,
               "warning: %s is rendered unchanged: %s; for a transition give --reveal LAYER and "
               "-c PERCENT (or -n N to run \"Completion\"), or between clips --from A --to B "
               "--overlap SECONDS\n",
               Quoted(render_.input).c_str(),
               own_layer ? "with no --reveal and no -n the effect reveals its own layer"
                         : "\"Completion\" stays at its start, where nothing is revealed");
}

// The frames of a sequence: --size and --fps, or the input's size and the first clip's rate.
Layout VideoRun::SequenceLayout(const video::StreamInfo* input, const imaging::RgbaImage& picture) {
  Layout layout;
  // The rate of the first clip among the layers, unless --fps gives it.
  std::optional<video::Rational> clip_rate;
  if (input != nullptr) clip_rate = input->frame_rate;
  for (const LayerChoice* layer : {&render_.reveal, &render_.gradient}) {
    if (!clip_rate && layer->kind == LayerChoice::Kind::kFile && IsClipFile(layer->file)) {
      const video::StreamInfo info = ProbeClip(tools_, layer->file);
      clip_rate = info.frame_rate;
      layout.color = info.CarriedColor();
    }
  }
  layout.rate = render_.video.fps ? video::Rational{render_.video.fps->num, render_.video.fps->den}
                                  : clip_rate.value_or(kDefaultRate);
  if (render_.video.size) {
    layout.width = render_.video.size->width;
    layout.height = render_.video.size->height;
  } else {
    layout.width = input != nullptr ? input->width : picture.width;
    layout.height = input != nullptr ? input->height : picture.height;
  }
  layout.depth = effect_.ChooseDepth(render_.depth,
                                     input != nullptr ? (input->deep() ? 16 : 8) : picture.bits);
  if (input != nullptr) layout.color = input->CarriedColor();
  CheckEncodable(layout, input != nullptr && input->deep());
  return layout;
}

// A sequence whose layers may be clips: frame n takes each clip's frame at the time (n - 1) /
// rate, a clip that ends holding its last frame. Without -n, an input clip gives the frames.
int VideoRun::Sequence(const transition::CompletionRamp* completion) {
  std::optional<video::StreamInfo> input_info;
  imaging::RgbaImage input_picture;
  if (IsClipFile(render_.input)) {
    input_info = ProbeClip(tools_, render_.input);
  } else {
    input_picture = transition::ReadPicture(render_.input);
  }
  const video::StreamInfo* input = input_info ? &*input_info : nullptr;
  const Layout layout = SequenceLayout(input, input_picture);
  WarnIfUnchanged(input != nullptr);
  NoteAudioDropped(input != nullptr && input->audio.has_value());

  std::unique_ptr<ClipLayer> input_clip;
  refhost::HostImage input_still;
  if (input_info) {
    const video::VideoReader::Settings settings =
        ReaderSettings(layout, *input_info, render_.video.clip_fit);
    NoteConversion(render_, render_.input, *input_info, settings);
    input_clip = std::make_unique<ClipLayer>(tools_, render_.input, settings);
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
  // A frame holds the worlds of the clips among its layers.
  const int clip_layers =
      (input_clip ? 1 : 0) + (reveal.IsClip() ? 1 : 0) + (gradient.IsClip() ? 1 : 0);
  Start(layout, last != INT64_MAX ? last - first + 1 : input_info->FramesAt(layout.rate),
        clip_layers);

  const double fixed_completion = DeclaredCompletion();
  const FramesEndHere frames_end_here{*this};
  try {
    for (int64_t number = first; number <= last; ++number) {
      const int64_t index = number - 1;
      if (!sequence && input_clip && !input_clip->Has(index)) break;
      const PF_Fixed value = completion != nullptr ? completion->At(number) : 0;
      const double shown = completion != nullptr ? FixedToPercent(value) : fixed_completion;
      refhost::RenderJob job = Job(index, layout);
      FrameWorlds owned;
      if (input_clip) {
        owned.Add(FrameWorlds::kInput, input_clip->Frame(index), layout, nullptr);
      } else {
        job.input = &input_still;
      }
      reveal.Apply(index, job.layers, owned);
      gradient.Apply(index, job.layers, owned);
      if (completion != nullptr) job.sliders[completion->completion().index] = value;
      StartFrame(
          number, shown,
          [this, number, job = std::move(job), owned = std::move(owned)]() mutable -> MadeFrame {
            if (std::optional<MadeFrame> kept = KeptFrame(number)) return std::move(*kept);
            owned.Make(job);
            MadeFrame made = Rendered(std::move(job), number);
            owned.Clear();
            return made;
          });
    }
    DeliverAll();
  } catch (const video::Stopped&) {
    return Stopped();
  }
  return Finish(SequenceAudio(input, first, layout.rate));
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
  return codec;
}

VideoCodec ToolCodec(video::Codec codec) {
  return codec;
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
