// The melt-map blur: a separable smoothstep-falloff convolution, rows then columns, clamped to the
// edges, computed in single precision in a fixed summation order.
#ifndef LUMIVANE_RENDER_MELT_BLUR_H
#define LUMIVANE_RENDER_MELT_BLUR_H

#include <cstdint>

#include "host/host_api.h"

namespace lumivane {

// Blurs the map world in place: rows with the horizontal radius, then columns with the vertical
// one (both in map pixels, each limited to 1000). Returns true when either pass did nothing
// (radius of zero or less, or scratch memory not available).
bool BlurMeltMap(double horizontal_radius, double vertical_radius, PF_EffectWorld* map);
bool BlurMapRows(double radius, PF_EffectWorld* map);
bool BlurMapColumns(double radius, PF_EffectWorld* map);

// Fills kernel[0..n+1] (centre weight, then the weight at distance i) and tails[1..n+1] (tails[k]
// is the sum of kernel[k..n+1]) for radius r with n = floor(r) + 1 taps on each side.
void BuildFalloffKernel(float* kernel, float* tails, float radius, int32_t n);

// The blurred value at entry j of a line of count entries: centre, then the left taps nearest
// outward, then the right taps nearest outward; the first tap on an edge entry carries the tail.
float ClampedTap(int32_t j, int32_t count, const float* line, const float* kernel,
                 const float* tails, int32_t n);

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_MELT_BLUR_H
