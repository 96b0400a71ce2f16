// The render driver: one frame of the transition from the effect's own layer, the reveal layer,
// the gradient layer and the three sliders. The two ends are plain host copies; everything between
// goes through the melt map, its blur and the per-pixel melt function run by the host's iterate.
#ifndef LUMIVANE_RENDER_RENDER_DRIVER_H
#define LUMIVANE_RENDER_RENDER_DRIVER_H

#include "host/host_api.h"
#include "host/render_context.h"

namespace lumivane {

// Picks the driver for the output's depth: RenderTransition16 when the output world is deep,
// RenderTransition8 otherwise. Returns the first non-zero host code, or iterate's; raises
// PF_Err_BAD_CALLBACK_PARAM when a suite it needs cannot be had. Every guard it takes has ended
// by the time it returns or raises.
PF_Err RenderTransition(RenderContext* context);
PF_Err RenderTransition8(RenderContext* context);
PF_Err RenderTransition16(RenderContext* context);

// Scales the vector to unit length with the host's square root. A vector whose squared length is
// not positive is left as it is, and false returned.
bool NormalizeVector3(PF_InData* in_data, double (&vector)[3]);

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_RENDER_DRIVER_H
