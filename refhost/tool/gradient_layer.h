// The gradient layer's picture as the tool hands it to the host: generated or read, and shaped
// when any shaping is asked for (shaping.h).
#ifndef LUMIVANE_REFHOST_TOOL_GRADIENT_LAYER_H
#define LUMIVANE_REFHOST_TOOL_GRADIENT_LAYER_H

#include <cstdint>

#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "options.h"
#include "shaping.h"

namespace lumivane_tool {

// The gradient's picture as render's options choose it: a file; a built-in gradient at the
// frame's size, in 16 bits when it is to be shaped and otherwise in the render's depth; or, for
// the declared default, the effect's own layer (own_layer, which must be given then).
imaging::RgbaImage GradientPicture(const RenderOptions& render, const imaging::RgbaImage* own_layer,
                                   int32_t frame_width, int32_t frame_height, refhost::Depth depth);

// Without shaping, the picture as a world of the render's depth, at its own size (the host
// stretches it to the frame). With shaping, the shaped gradient at the frame's size, rounded
// once to the render's depth (ToGradientWorld).
refhost::HostImage GradientWorld(const imaging::RgbaImage& picture, int32_t frame_width,
                                 int32_t frame_height, const GradientShaping& shaping,
                                 refhost::Depth depth);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_GRADIENT_LAYER_H
