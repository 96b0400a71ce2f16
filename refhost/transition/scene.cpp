// A transition's pictures made ready for its frames; see transition.h.
#include "transition/transition.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "transition/together.h"

namespace transition {
namespace {

// What a layer that is not shaped shows; world receives a picture's pixels.
refhost::LayerSource PlainLayer(const Layer& layer, const imaging::RgbaImage& input,
                                refhost::Depth depth, refhost::HostImage& world) {
  // For a picture or a generated layer the result points at world, so world must stay in place as
  // long as the source is used; PrepareLayers passes the scene's own members.
  switch (layer.kind) {
    case Layer::Kind::kNone:
      // An explicit "no layer" is an entry of its own kind, distinct from the empty source
      // returned for a declared default.
      return {refhost::LayerSource::Kind::kNone, nullptr};
    case Layer::Kind::kPicture:
      world = ToHostImage(*layer.picture, depth);
      break;
    case Layer::Kind::kGenerated:
      world =
          ToHostImage(MakeGradient(layer.generator, input.width, input.height, int(depth)), depth);
      break;
    case Layer::Kind::kDeclaredDefault:
      return {};
  }
  return {refhost::LayerSource::Kind::kImage, &world};
}

}  // namespace

Scene::Scene(const Effect& effect, const SceneRequest& request) : effect_(effect) {
  // Checked before the reference below is formed from the pointer.
  if (request.input == nullptr) {
    throw Error(Error::Kind::kRequest, "a transition needs the effect's own layer");
  }
  const imaging::RgbaImage& input = *request.input;
  const RenderOptions& options = request.options;
  sliders_ = effect.SliderValues(options.sliders);
  const refhost::ParamInfo* completion = effect.FindParam(kCompletionName);
  // A module without such a slider is no error here; RenderWorld throws only when a frame sets a
  // completion.
  if (completion != nullptr && completion->type == PF_Param_FIX_SLIDER) completion_ = completion;

  // The depth must be settled before PrepareLayers, which converts the pictures to it.
  settings_.depth = effect.ChooseDepth(options.depth, input.bits);
  settings_.high_quality = options.quality == Quality::kHigh;
  if (options.downsample < 1 || options.downsample > 4) {
    throw Error(Error::Kind::kRequest, "the resolution divides the frame by 1 to 4");
  }
  // The scale is a fraction, so a divisor of 2 becomes 1/2, and both axes share it.
  settings_.downsample_x = {1, uint32_t(options.downsample)};
  settings_.downsample_y = settings_.downsample_x;
  settings_.pixel_aspect_ratio = options.pixel_aspect;
  settings_.threads = options.threads;
  PrepareLayers(request);
}

// Each layer is converted (a gradient made, or shaped) by a job of its own, all at once; the
// layers' parameters are looked up first, and entered in the map once the jobs are done.
void Scene::PrepareLayers(const SceneRequest& request) {
  const imaging::RgbaImage& input = *request.input;
  const refhost::Depth depth = settings_.depth;
  std::vector<std::function<void()>> jobs;
  // The jobs hold references to this function's locals and to the scene's members. That works
  // because RunTogether is called before the function returns, and each job writes only its own
  // world and layer variable.
  jobs.emplace_back([&] { input_ = ToHostImage(input, depth); });
  std::optional<std::pair<int32_t, refhost::LayerSource>> reveal_layer;
  std::optional<std::pair<int32_t, refhost::LayerSource>> gradient_layer;
  if (request.reveal.kind != Layer::Kind::kDeclaredDefault) {
    const int32_t index =
        effect_.RequireParam(kRevealName, PF_Param_LAYER, "a layer to reveal").index;
    // The index is captured by value because its block ends before the jobs run; own_default below
    // is copied for the same reason.
    jobs.emplace_back([&, index] {
      reveal_layer.emplace(index, PlainLayer(request.reveal, input, depth, reveal_));
    });
  }
  // Shaping comes first, so a gradient left at the module's default is also processed here rather
  // than left to the host.
  if (request.shaping.active()) {
    // Shaped here at the frame's size; the own layer stands in for a declared default of itself.
    const refhost::ParamInfo& param =
        effect_.RequireParam(kGradientName, PF_Param_LAYER, "gradient shaping");
    const bool own_default = param.layer_default == PF_LayerDefault_MYSELF;
    // Only the address of gradient_ is stored here; its pixels are filled in by the job below.
    gradient_layer.emplace(param.index,
                           refhost::LayerSource{refhost::LayerSource::Kind::kImage, &gradient_});
    // When the module's default is not the own layer, null is passed, and GradientPicture refuses
    // a request that gives no gradient.
    jobs.emplace_back([&, own_default] {
      gradient_ = GradientWorld(GradientPicture(request.gradient, own_default ? &input : nullptr,
                                                input.width, input.height, depth, true),
                                input.width, input.height, request.shaping, depth);
    });
  } else if (request.gradient.kind != Layer::Kind::kDeclaredDefault) {
    const int32_t index =
        effect_
            .RequireParam(kGradientName, PF_Param_LAYER,
                          request.gradient.kind == Layer::Kind::kGenerated ? "a built-in gradient"
                                                                           : "a gradient layer")
            .index;
    jobs.emplace_back([&, index] {
      gradient_layer.emplace(index, PlainLayer(request.gradient, input, depth, gradient_));
    });
  }
  detail::RunTogether(jobs);
  // A layer left at its declared default has no entry, unless shaping replaced it. The entries
  // point at reveal_ and gradient_ inside this scene, so they hold only while the scene stays
  // where it is.
  for (const auto& layer : {reveal_layer, gradient_layer}) {
    if (layer) layers_[layer->first] = layer->second;
  }
}

int32_t Scene::output_width() const {
  // The output's size comes from the input alone; the reveal and gradient pictures may have other
  // sizes without changing it.
  return refhost::DownsampledLength(input_.width, settings_.downsample_x);
}

int32_t Scene::output_height() const {
  return refhost::DownsampledLength(input_.height, settings_.downsample_y);
}

const refhost::HostImage* Scene::gradient_world() const {
  // Null means no gradient world was made: the gradient is none, or the module's default without
  // shaping.
  return gradient_.pixels.empty() ? nullptr : &gradient_;
}

// The scene stays unchanged: each call copies the layers, sliders and settings into a job of its
// own, so what one frame sets does not carry over to the next.
refhost::HostImage Scene::RenderWorld(const Frame& frame,
                                      refhost::HostImage recycled_output) const {
  refhost::RenderJob job;
  job.input = &input_;
  job.layers = layers_;
  job.sliders = sliders_;
  if (frame.completion) {
    if (completion_ == nullptr) {
      throw Error(Error::Kind::kRequest,
                  std::string("this module declares no slider named \"") + kCompletionName + "\"");
    }
    // The frame's completion replaces one given among the slider settings. It is already in
    // 65536ths and is not checked against the slider's range here.
    job.sliders[completion_->index] = *frame.completion;
  }
  job.settings = settings_;
  job.settings.current_time = frame.time.current_time;
  job.settings.time_step = frame.time.time_step;
  job.settings.time_scale = frame.time.time_scale;
  // A frame may set its own thread count; otherwise the one from the render options stands.
  if (frame.threads) job.settings.threads = *frame.threads;
  job.channels_in_range = true;  // every picture came through ToHostImage or ToGradientWorld
  job.progress = frame.progress;
  return effect_.RenderJob(std::move(job), frame.what, std::move(recycled_output));
}

imaging::RgbaImage Scene::Render(const Frame& frame) const {
  return ToRgbaImage(RenderWorld(frame));
}

imaging::RgbaImage RenderFrame(const Effect& effect, const SceneRequest& request,
                               std::optional<double> completion_percent,
                               const std::function<bool(int64_t done, int64_t total)>& progress) {
  // The scene is built before the completion is looked at, so problems with the request are
  // reported first.
  const Scene scene(effect, request);
  Frame frame;
  if (completion_percent) {
    const refhost::ParamInfo& completion =
        effect.RequireParam(kCompletionName, PF_Param_FIX_SLIDER, "a frame's completion");
    // SliderValue checks the range and converts to 65536ths. Without a percentage the slider stays
    // as the request's options set it.
    frame.completion = Effect::SliderValue(completion, *completion_percent, kCompletionName);
  }
  frame.progress = progress;
  return scene.Render(frame);
}

}  // namespace transition
