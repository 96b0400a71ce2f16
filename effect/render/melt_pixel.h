// The per-pixel melt function handed to the host's iterate: one output pixel of the transition
// from the blurred melt map, the effect's own layer and the reveal copy.
#ifndef LUMIVANE_RENDER_MELT_PIXEL_H
#define LUMIVANE_RENDER_MELT_PIXEL_H

#include "host/host_api.h"

namespace lumivane {

// refcon is the render's MeltPassRecord. Returns 0 in the plain cases, otherwise the bitwise OR
// of the two sampling calls' codes.
PF_Err MeltPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err MeltPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_MELT_PIXEL_H
