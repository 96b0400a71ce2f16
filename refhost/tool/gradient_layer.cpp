// The gradient layer's picture; see gradient_layer.h.
#include "gradient_layer.h"

#include "commands.h"
#include "conversions.h"

namespace lumivane_tool {

// Chooses the gradient picture and turns it into a host image. GradientPicture reads the file,
// generates one at the frame's size, or copies own_layer. GradientWorld then converts that picture
// to the render's depth, shaping it first only when shaping is active.
imaging::RgbaImage GradientPicture(const RenderOptions& render, const imaging::RgbaImage* own_layer,
                                   int32_t frame_width, int32_t frame_height,
                                   refhost::Depth depth) {
  switch (render.gradient.kind) {
    case LayerChoice::Kind::kFile:
      return ReadImage(render.gradient.file);
    case LayerChoice::Kind::kGenerated:
      // kGenerated needs gradient_generator to be set, since it is dereferenced here. Sixteen bits
      // leave shaping finer steps to work on; the rounding to depth waits for GradientWorld.
      return MakeGradient(*render.gradient_generator, frame_width, frame_height,
                          render.shaping.active() ? 16 : int(depth));
    case LayerChoice::Kind::kDeclaredDefault:
    case LayerChoice::Kind::kNone:
      break;
  }
  if (own_layer == nullptr)
    throw ToolError(
        "the module's default gradient is no layer: give --gradient FILE or --gradient-gen SPEC "
        "to shape one",
        kExitUsage);
  return *own_layer;
}

refhost::HostImage GradientWorld(const imaging::RgbaImage& picture, int32_t frame_width,
                                 int32_t frame_height, const GradientShaping& shaping,
                                 refhost::Depth depth) {
  if (!shaping.active()) return ToHostImage(picture, depth);
  return ToGradientWorld(ShapeGradient(picture, frame_width, frame_height, shaping), depth);
}

}  // namespace lumivane_tool
