// One frei0r instance of the transition; see plugin_instance.h.
#include "plugin_instance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>

namespace lumivane_frei0r {
namespace {

using transition::Error;

// Both factors are widened before the multiplication, so the product is not computed in 32-bit
// signed arithmetic, where a large frame could overflow.
size_t PixelCount(FrameSize size) {
  return size_t(size.width) * size_t(size.height);
}

// Decides whether the cached gradient can be reused. It compares the settings that
// GradientFromSettings reads and leaves out completion, softness and displacement, so animating
// those does not rebuild the world. A new setting that shapes the gradient must be added here, or
// frames would keep showing the old one.
bool SameGradient(const Settings& a, const Settings& b) {
  return a.gradient == b.gradient && a.invert == b.invert && a.fit == b.fit &&
         a.equalize == b.equalize && a.levels == b.levels;
}

// A generator's name before the first ':' picks a generator; any other text is a file.
bool NamesGenerator(std::string_view text) {
  // Without a colon, find gives npos and the whole text is compared: "linear" and "linear:90" both
  // name a generator, while "noise.png" stays a file.
  const std::string kind = transition::Lower(text.substr(0, text.find(':')));
  return kind == "linear" || kind == "radial" || kind == "noise";
}

// The picture the gradient parameter names, as a layer of the library.
transition::Layer GradientLayer(const std::string& text, imaging::RgbaImage& file_picture) {
  // Checked first because an empty text names no generator and would otherwise be read as a file
  // path.
  if (text.empty()) {
    throw Error(Error::Kind::kRequest,
                "the gradient parameter is empty; give a generator such as linear:0 or a PNG file");
  }
  if (!NamesGenerator(text)) {
    // The pixels go into the caller's variable so that they still exist when GradientFromSettings
    // draws the returned layer.
    file_picture = transition::ReadPicture(text);
    return transition::Layer::Picture(file_picture);
  }
  auto parsed = transition::ParseGradientGenerator(text);
  if (const std::string* problem = std::get_if<std::string>(&parsed)) {
    throw Error(Error::Kind::kRequest, "gradient \"" + text + "\": " + *problem);
  }
  return transition::Layer::Generated(std::get<transition::GradientGenerator>(parsed));
}

// The result is a pointer to the effect's own parameter entry, not a copy, so it must not be used
// after that effect is gone.
const refhost::ParamInfo* RequireSlider(const transition::Effect& effect, const char* name) {
  return &effect.RequireParam(name, PF_Param_FIX_SLIDER, "the frei0r plug-in");
}

}  // namespace

FrameSize CheckedSize(unsigned width, unsigned height) {
  // The sides are compared while still unsigned, so a huge value cannot turn negative in the later
  // cast. The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32.
  if (width == 0 || height == 0 || width > unsigned(imaging::kMaxDimension) ||
      height > unsigned(imaging::kMaxDimension) ||
      uint64_t(width) * uint64_t(height) > uint64_t(imaging::kMaxPixels)) {
    throw Error(Error::Kind::kRequest, "a frame of " + std::to_string(width) + " x " +
                                           std::to_string(height) + " pixels cannot be rendered");
  }
  return {int32_t(width), int32_t(height)};
}

refhost::HostImage FrameToWorld(const uint32_t* frame, FrameSize size) {
  refhost::HostImage world = refhost::HostImage::Make(size.width, size.height, refhost::Depth::k8);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(frame);
  PF_Pixel* out = world.Row8(0);  // rows are packed, as in the frame
  for (size_t i = 0, count = PixelCount(size); i < count; ++i, in += 4) {
    // The host's pixel starts with alpha, the frame's ends with it: bytes 10, 20, 30, 255 become
    // {255, 10, 20, 30}.
    out[i] = PF_Pixel{in[3], in[0], in[1], in[2]};
  }
  return world;
}

imaging::RgbaImage FrameToPicture(const uint32_t* frame, FrameSize size) {
  imaging::RgbaImage picture = imaging::RgbaImage::Make(size.width, size.height, 8);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(frame);
  // Pictures keep the frame's channel order, so samples are copied straight across, four for each
  // pixel.
  for (size_t i = 0, count = PixelCount(size) * 4; i < count; ++i) picture.samples[i] = in[i];
  return picture;
}

// The loop runs over the world's own size and cannot see how large the frame is, so Update
// compares the two sizes before calling this.
void WorldToFrame(const refhost::HostImage& world, uint32_t* frame) {
  uint8_t* out = reinterpret_cast<uint8_t*>(frame);
  const PF_Pixel* in = world.Row8(0);
  for (size_t i = 0, count = size_t(world.width) * size_t(world.height); i < count; ++i) {
    out[4 * i] = in[i].red;
    out[4 * i + 1] = in[i].green;
    out[4 * i + 2] = in[i].blue;
    out[4 * i + 3] = in[i].alpha;
  }
}

void CopyFrame(const uint32_t* from, uint32_t* to, FrameSize size) {
  if (from == nullptr || to == nullptr || from == to) return;
  std::memmove(to, from, PixelCount(size) * sizeof(uint32_t));
}

std::filesystem::path ModuleFile() {
  const char* chosen = std::getenv("LUMIVANE_MODULE");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return transition::Effect::DefaultModulePath();
}

transition::GradientShaping ShapingFromSettings(const Settings& settings) {
  transition::GradientShaping shaping;
  shaping.invert = settings.invert;
  shaping.equalize = settings.equalize;
  // The three-input form never parses the fit text, so a bad value there raises no error and
  // shaping.fit keeps its default.
  if (kInputs == 2) {
    const std::optional<transition::GradientFit> fit = transition::ParseGradientFit(settings.fit);
    if (!fit) {
      throw Error(Error::Kind::kRequest,
                  "fit \"" + settings.fit + "\": use stretch, fit, fill or tile");
    }
    shaping.fit = *fit;
  }
  // Empty text means no levels were asked for, and shaping.levels stays unset.
  if (!settings.levels.empty()) {
    auto parsed = transition::ParseGradientLevels(settings.levels);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
      throw Error(Error::Kind::kRequest, "levels \"" + settings.levels + "\": " + *problem);
    }
    shaping.levels = std::get<transition::GradientLevels>(parsed);
    // Text that parses can still hold unusable values, so the parsed levels get a second check,
    // where an empty string means no problem.
    const std::string problem = transition::CheckGradientLevels(*shaping.levels);
    if (!problem.empty()) {
      throw Error(Error::Kind::kRequest, "levels \"" + settings.levels + "\": " + problem);
    }
  }
  return shaping;
}

refhost::HostImage GradientFromSettings(const Settings& settings, FrameSize size) {
  // Done before the picture is loaded, so bad fit or levels text fails without reading the
  // gradient file.
  const transition::GradientShaping shaping = ShapingFromSettings(settings);
  imaging::RgbaImage file_picture;
  const transition::Layer layer = GradientLayer(settings.gradient, file_picture);
  // The same steps as the library's scenes, so that a frame equals the tool's render.
  const imaging::RgbaImage picture = transition::GradientPicture(
      layer, nullptr, size.width, size.height, refhost::Depth::k8, shaping.active());
  return transition::GradientWorld(picture, size.width, size.height, shaping, refhost::Depth::k8);
}

// ---- Instance ----------------------------------------------------------------------------------

void Instance::LoadEffect(const std::filesystem::path& module_file) {
  // The effect stays local until each lookup has succeeded. If one throws, effect_ remains null
  // and Update passes the first input through. The final move hands over the pointer only, so the
  // effect keeps its address and the slider pointers stay valid.
  auto effect = std::make_unique<transition::Effect>(module_file);
  sliders_.completion = RequireSlider(*effect, transition::kCompletionName);
  sliders_.softness = RequireSlider(*effect, "Softness");
  sliders_.displacement = RequireSlider(*effect, "Displacement Amount");
  reveal_index_ =
      effect->RequireParam(transition::kRevealName, PF_Param_LAYER, "the frei0r plug-in").index;
  gradient_index_ =
      effect->RequireParam(transition::kGradientName, PF_Param_LAYER, "the frei0r plug-in").index;
  effect_ = std::move(effect);
}

void Instance::Set(int index, const void* value) {
  // The cache is not touched here; the next Plan notices a changed gradient setting by comparison.
  const std::lock_guard lock(mutex_);
  SetParam(settings_, index, value);
}

void Instance::Get(int index, void* value) {
  const std::lock_guard lock(mutex_);
  GetParam(settings_, sliders_, index, value);
}

void Instance::Report(std::string_view message) {
  const std::lock_guard lock(report_mutex_);
  // Only the latest message is remembered, so two problems that alternate are written each time.
  if (message == last_report_) return;
  last_report_ = message;
  std::fprintf(stderr, "lumivane frei0r: %.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
}

std::shared_ptr<const refhost::HostImage> Instance::CachedGradientWorld() {
  // A failed build leaves the cache as it was and throws; the next frame tries again, so a
  // gradient file that appears later is taken up (the message is told once: Report).
  if (!cache_ || !SameGradient(cache_->settings, settings_)) {
    auto made = std::make_unique<CachedGradient>();
    made->settings = settings_;
    made->world =
        std::make_shared<const refhost::HostImage>(GradientFromSettings(settings_, size_));
    // Replaced only once the new world is complete. A frame still rendering with the old world
    // holds its own shared pointer, so that world lives until the frame is done.
    cache_ = std::move(made);
  }
  return cache_->world;
}

// Copies the settings under the lock so that the render itself runs without it, and a parameter
// change midway cannot mix two states in one frame. A gradient rebuild does happen under the lock,
// so Set and Get wait for it.
Instance::FramePlan Instance::Plan() {
  const std::lock_guard lock(mutex_);
  FramePlan plan;
  plan.settings = settings_;
  if (kInputs == 2) plan.gradient = CachedGradientWorld();
  return plan;
}

// The job stores plain pointers to the three worlds, so they must outlive the render call.
refhost::RenderJob Instance::Job(const Settings& settings, const refhost::HostImage& own,
                                 const refhost::HostImage& reveal,
                                 const refhost::HostImage& gradient) const {
  refhost::RenderJob job;
  job.input = &own;
  job.layers[reveal_index_] = {refhost::LayerSource::Kind::kImage, &reveal};
  job.layers[gradient_index_] = {refhost::LayerSource::Kind::kImage, &gradient};
  job.sliders[sliders_.completion->index] =
      SliderFromFraction(*sliders_.completion, settings.completion);
  // An unset softness or displacement takes the module's own slider default, whereas completion is
  // always converted from the setting.
  job.sliders[sliders_.softness->index] =
      settings.softness ? SliderFromFraction(*sliders_.softness, *settings.softness)
                        : sliders_.softness->slider.dephault;
  job.sliders[sliders_.displacement->index] =
      settings.displacement ? SliderFromFraction(*sliders_.displacement, *settings.displacement)
                            : sliders_.displacement->slider.dephault;
  job.settings.depth = refhost::Depth::k8;
  job.settings.high_quality = settings.high_quality;
  job.channels_in_range = true;  // 8-bit worlds are always in range
  return job;
}

void Instance::Update(const uint32_t* first, const uint32_t* second, const uint32_t* third,
                      uint32_t* out) {
  if (first == nullptr || out == nullptr) return;
  // Without a module (told at construction) or a second frame, the first input passes through.
  if (!effect_ || second == nullptr || (kInputs == 3 && third == nullptr)) {
    CopyFrame(first, out, size_);
    return;
  }
  // Kept as a local for the whole render, since in the two-input form the gradient reference below
  // points into the world it shares.
  const FramePlan plan = Plan();
  const refhost::HostImage own = FrameToWorld(first, size_);
  const refhost::HostImage reveal = FrameToWorld(second, size_);
  refhost::HostImage third_world;
  if (kInputs == 3) {
    const transition::GradientShaping shaping = ShapingFromSettings(plan.settings);
    // With no shaping to apply, the third input is converted directly, skipping the detour through
    // a picture.
    third_world = shaping.active()
                      ? transition::GradientWorld(FrameToPicture(third, size_), size_.width,
                                                  size_.height, shaping, refhost::Depth::k8)
                      : FrameToWorld(third, size_);
  }
  const refhost::HostImage& gradient = kInputs == 3 ? third_world : *plan.gradient;
  const refhost::HostImage frame =
      effect_->RenderJob(Job(plan.settings, own, reveal, gradient), "the frame");
  if (frame.width != size_.width || frame.height != size_.height ||
      frame.depth != refhost::Depth::k8) {
    throw Error(Error::Kind::kFailure, "the effect returned a frame of another size");
  }
  // The output is written only after the render has succeeded. The inputs were already copied into
  // worlds, so even when out is the same buffer as first, a failure leaves the first input intact
  // for the caller to fall back on.
  WorldToFrame(frame, out);
}

}  // namespace lumivane_frei0r
