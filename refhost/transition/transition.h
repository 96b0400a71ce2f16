// The transition library: Lumivane transitions rendered from pictures, for every front end (the
// lumivane tool, the frei0r plug-in, the Python module). It loads the effect module through the
// reference host, sets its sliders by their declared names, makes and shapes the gradient, and
// renders frames; a front end parses its own input, calls this, and reports.
//
// Front ends include this header only. shaping.h (gradient shaping), easing.h (easing of a
// sequence), conversions.h (file pixels and host worlds) and text.h (numbers as text) are parts
// of it.
//
// Pictures are imaging::RgbaImage: in file order (red, green, blue, alpha), 8 or 16 bits a
// channel, straight alpha, any size. The host stretches a layer of another size to the frame, as
// a compositing host does. Every failure is a transition::Error whose message is meant for the
// user. Effect and Scene are safe to use from several threads at once through their const
// functions.
#ifndef LUMIVANE_REFHOST_TRANSITION_TRANSITION_H
#define LUMIVANE_REFHOST_TRANSITION_TRANSITION_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "transition/conversions.h"
#include "transition/easing.h"
#include "transition/shaping.h"
#include "transition/text.h"

namespace transition {

// ---- Errors ------------------------------------------------------------------------------------

// kRequest: the caller's values are wrong (a slider out of range, a parameter the module does not
// declare); kFailure: the work failed (a file, the module, the render).
class Error : public std::runtime_error {
 public:
  enum class Kind { kRequest, kFailure };
  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// ---- Gradients ---------------------------------------------------------------------------------

// A built-in gradient picture, made at the size of the effect's own layer.
struct GradientGenerator {
  enum class Kind { kLinear, kRadial, kNoise };
  Kind kind = Kind::kLinear;
  double angle_degrees = 0.0;  // linear: 0 brightest at the left, 90 at the top
  double centre_x = 0.5;       // radial, fractions of width and height (-10 to 10)
  double centre_y = 0.5;
  double feature_size = 64.0;  // noise, pixels (1 to 100000)
  uint64_t seed = 1;           // noise
  bool operator==(const GradientGenerator&) const = default;
};

// "linear[:ANGLE]", "radial[:CX,CY]" or "noise[:SIZE[,SEED]]"; otherwise the message saying what
// is wrong.
std::variant<GradientGenerator, std::string> ParseGradientGenerator(std::string_view text);

// The generator's picture, grey and opaque. Error (kRequest) for a size the pictures cannot have.
imaging::RgbaImage MakeGradient(const GradientGenerator& generator, int32_t width, int32_t height,
                                int bits);

// ---- Files -------------------------------------------------------------------------------------

// Each throws Error (kFailure) with the file named.
imaging::RgbaImage ReadPicture(const std::filesystem::path& file);
// ReadPicture of every file, in that order, the files decoded at the same time (each decoder
// runs on one thread). The first failure in that order is thrown, once every read has ended.
std::vector<imaging::RgbaImage> ReadPictures(std::span<const std::filesystem::path> files);
// Refuses before long work an output that could not be written (overwrite: may replace a file).
void CheckOutput(const std::filesystem::path& file, bool overwrite);
// Written through a temporary file renamed into place.
void WritePicture(const std::filesystem::path& file, const imaging::RgbaImage& picture,
                  bool overwrite,
                  imaging::PngCompression png_compression = imaging::PngCompression::kDefault);

// ---- The effect --------------------------------------------------------------------------------

// The names under which the effect declares what the library drives.
inline constexpr const char* kCompletionName = "Completion";
inline constexpr const char* kRevealName = "Layer to Reveal";
inline constexpr const char* kGradientName = "Gradient Layer";

enum class Quality { kStandard, kHigh };

// The limits every front end takes its numbers within.
inline constexpr int64_t kMaxFrameCount = 1000000;       // frames of a sequence
inline constexpr int kMaxThreads = 1024;                 // pixel threads of a render
inline constexpr int64_t kMaxPixelAspectTerm = 1000000;  // either term of the pixel aspect

// The resolutions a render can take, by name ("full", "half", "third", "quarter", any letter
// case), as the factor the frame is divided by (1 to 4).
std::optional<int> ParseResolution(std::string_view name);
std::string_view ResolutionName(int downsample);  // "full" for 1 ... "quarter" for 4

// A slider value by the parameter's declared name (any letter case), in the units the module
// shows it in ("Completion" in percent). given_as names the option or argument in messages.
struct SliderSetting {
  std::string name;
  double value = 0.0;
  std::string given_as;
};

// A loaded effect module. Its const functions may be called from several threads at once; the
// module's renders then run at once when it declares threaded rendering.
class Effect {
 public:
  // Loads module_file, or unset the module built beside the binary holding this library
  // (DefaultModulePath). Error (kFailure) when it cannot be loaded.
  explicit Effect(const std::optional<std::filesystem::path>& module_file = std::nullopt);
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // The module next to the executable or shared object that this library is linked into:
  // liblumivane.so (lumivane.dll on Windows) in its folder or in its parent folder.
  static std::filesystem::path DefaultModulePath();

  refhost::Module& module() const { return *module_; }
  const std::vector<refhost::ParamInfo>& params() const { return module_->params(); }
  bool deep() const { return module_->deep_color_aware(); }
  bool threaded() const { return module_->threaded(); }

  // The parameter of that declared name (any letter case), or null.
  const refhost::ParamInfo* FindParam(std::string_view name) const;
  // The same, of the given type (PF_Param_LAYER or PF_Param_FIX_SLIDER); otherwise Error
  // (kRequest) saying that wanted_by needs it.
  const refhost::ParamInfo& RequireParam(std::string_view name, int32_t type,
                                         const std::string& wanted_by) const;
  // "\"Completion\", \"Softness\", ..." or "none".
  std::string SliderNames() const;

  // A slider's fixed-point value for a value as the module shows it, refused (kRequest) outside
  // the declared valid range.
  static PF_Fixed SliderValue(const refhost::ParamInfo& slider, double value,
                              const std::string& given_as);
  // Every setting checked, by parameter index; a later setting of a slider replaces an earlier.
  std::map<int32_t, PF_Fixed> SliderValues(std::span<const SliderSetting> settings) const;

  // 8 or 16 bits: the requested depth (16 refused, kRequest, for a module that renders only 8),
  // or the input's where the module can render it.
  refhost::Depth ChooseDepth(std::optional<int> requested, int input_bits) const;

  // Renders a prepared job; the output is the frame. what names the frame in messages ("frame
  // 7"). Error (kFailure) for a job the host refuses or a non-zero code from the effect. A
  // stopped render (job.progress returned false) returns what the effect left.
  refhost::HostImage RenderJob(refhost::RenderJob job, const std::string& what,
                               refhost::HostImage recycled_output = {}) const;

 private:
  std::unique_ptr<refhost::Module> module_;
};

// ---- Sequences ---------------------------------------------------------------------------------

// "Completion" over a sequence: from its first to its last value by an easing. A frame's value
// depends only on its number and the sequence's length.
class CompletionRamp {
 public:
  // from and to in percent, unset: the slider's valid minimum and maximum. Error (kRequest) for
  // values out of range or a module without "Completion" (wanted_by names who needs it).
  // from_given_as and to_given_as name the two values in messages.
  CompletionRamp(const Effect& effect, int64_t frame_count, std::optional<double> from,
                 std::optional<double> to, const Easing& easing, const std::string& wanted_by,
                 const std::string& from_given_as = "the first frame",
                 const std::string& to_given_as = "the last frame");
  // Frame number from 1 to frame_count.
  PF_Fixed At(int64_t number) const;
  int64_t frame_count() const { return frame_count_; }
  const refhost::ParamInfo& completion() const { return *completion_; }

 private:
  const refhost::ParamInfo* completion_;
  int64_t frame_count_;
  PF_Fixed first_ = 0;
  PF_Fixed last_ = 0;
  Easing easing_;
};

// ---- Layers and frames -------------------------------------------------------------------------

// What a layer parameter shows.
struct Layer {
  enum class Kind { kDeclaredDefault, kNone, kPicture, kGenerated };
  Kind kind = Kind::kDeclaredDefault;
  const imaging::RgbaImage* picture = nullptr;  // kPicture; borrowed while the scene is made
  GradientGenerator generator;                  // kGenerated, at the own layer's size

  static Layer Default() { return {}; }
  static Layer None() { return {Kind::kNone, nullptr, {}}; }
  static Layer Picture(const imaging::RgbaImage& picture) { return {Kind::kPicture, &picture, {}}; }
  static Layer Generated(const GradientGenerator& generator) {
    return {Kind::kGenerated, nullptr, generator};
  }
};

// What every frame of a render shares.
struct RenderOptions {
  std::vector<SliderSetting> sliders;  // by declared name; "Completion" may be set per frame
  std::optional<int> depth;            // 8 or 16; unset: the own layer's where possible
  Quality quality = Quality::kHigh;
  int downsample = 1;  // resolution: 1 full, 2 half, 3 third, 4 quarter
  PF_RationalScale pixel_aspect{1, 1};
  int threads = 0;  // pixel threads of each render; 0 takes every core
};

struct SceneRequest {
  const imaging::RgbaImage* input = nullptr;  // the effect's own layer; required
  Layer reveal;
  Layer gradient;
  GradientShaping shaping;  // for the gradient layer only
  RenderOptions options;
};

// The time of a frame as the effect reads it: current_time in steps of time_step out of
// time_scale units a second.
struct FrameTime {
  int32_t current_time = 0;
  int32_t time_step = 1;
  uint32_t time_scale = 30;
};

// How a sequence is rendered on this machine: frames renders in flight at once, each iterate on
// threads pixel threads (0: every core).
struct FrameLayout {
  int frames = 1;
  int threads = 0;
};
inline constexpr int kMaxFramesInFlight = 16;

// The layout for frame_count frames on cores cores. An effect without threaded rendering, or a
// single frame, renders one frame at a time on requested_threads. Otherwise, with every core
// asked for (requested_threads 0), two renders per three cores, at least 2, each iterate on the
// cores the other renders leave, so that the busy threads never outnumber the cores while the
// renders' single-threaded parts (the map, the blur, a frame's encoding) run beside the others'
// pixels; with requested_threads N, as many renders as leave N cores to each. frames_setting
// (1 to kMaxFramesInFlight) replaces the chosen count; max_frames (what fits the memory)
// bounds it.
FrameLayout SequenceLayout(int cores, int64_t frame_count, bool threaded, int requested_threads,
                           std::optional<int> frames_setting = std::nullopt,
                           int max_frames = kMaxFramesInFlight);

// The time of frame number (from 1) of a sequence: the frame's index in steps of one.
FrameTime SequenceFrameTime(int64_t number);

// One frame of a scene.
struct Frame {
  std::optional<PF_Fixed> completion;  // unset: the scene's setting or the declared default
  FrameTime time;
  std::optional<int> threads;  // unset: the scene's
  // Called from the render's thread with done out of total; false stops the render.
  std::function<bool(int64_t done, int64_t total)> progress;
  std::string what = "the frame";  // names the frame in messages
};

// The gradient layer's picture: a file's, a generator's at the frame's size (16 bits when it is to
// be shaped, else the render's depth), or for the declared default own_layer, which the caller
// gives when the module's default gradient is the effect's own layer. Error (kRequest) when there
// is no picture: no layer, or the declared default without own_layer.
imaging::RgbaImage GradientPicture(const Layer& gradient, const imaging::RgbaImage* own_layer,
                                   int32_t frame_width, int32_t frame_height, refhost::Depth depth,
                                   bool shaped);

// Without shaping, the picture as a world of the render's depth at its own size (the host
// stretches it); with shaping, the shaped gradient at the frame's size, rounded once to the
// render's depth (ToGradientWorld).
refhost::HostImage GradientWorld(const imaging::RgbaImage& picture, int32_t frame_width,
                                 int32_t frame_height, const GradientShaping& shaping,
                                 refhost::Depth depth);

// A transition's pictures made ready once for any number of frames: the layers converted to the
// render's depth, the gradient made and shaped at the frame's size, the sliders checked. Borrows
// the effect, which must outlive it; the request's pictures are copied.
class Scene {
 public:
  Scene(const Effect& effect, const SceneRequest& request);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const Effect& effect() const { return effect_; }
  refhost::Depth depth() const { return settings_.depth; }
  int32_t input_width() const { return input_.width; }
  int32_t input_height() const { return input_.height; }
  int32_t output_width() const;  // at the resolution asked for
  int32_t output_height() const;
  // The gradient world handed to the host, or null when the layer is not a picture.
  const refhost::HostImage* gradient_world() const;

  // Renders a frame in host pixels, into the memory of recycled_output where it fits.
  refhost::HostImage RenderWorld(const Frame& frame, refhost::HostImage recycled_output = {}) const;
  // Renders a frame as a picture of the render's depth.
  imaging::RgbaImage Render(const Frame& frame) const;

 private:
  void PrepareLayers(const SceneRequest& request);

  const Effect& effect_;
  refhost::HostImage input_;
  refhost::HostImage reveal_;
  refhost::HostImage gradient_;
  std::map<int32_t, refhost::LayerSource> layers_;
  std::map<int32_t, PF_Fixed> sliders_;
  const refhost::ParamInfo* completion_ = nullptr;
  refhost::RenderSettings settings_;
};

// One frame in one call: a scene made and rendered. completion_percent, when given, sets
// "Completion" (checked against its range); progress is the frame's (false stops it).
imaging::RgbaImage RenderFrame(
    const Effect& effect, const SceneRequest& request,
    std::optional<double> completion_percent = std::nullopt,
    const std::function<bool(int64_t done, int64_t total)>& progress = {});

}  // namespace transition

#endif  // LUMIVANE_REFHOST_TRANSITION_TRANSITION_H
