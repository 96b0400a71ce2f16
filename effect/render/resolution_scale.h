// Factors between full-resolution units (pixels of the layer at full resolution with square
// pixels) and the pixels of the worlds being rendered.
#ifndef LUMIVANE_RENDER_RESOLUTION_SCALE_H
#define LUMIVANE_RENDER_RESOLUTION_SCALE_H

#include "host/host_api.h"

namespace lumivane {

struct ResolutionScale {
  double inv_scale_x;    // full-resolution units per world pixel, horizontally
  double inv_scale_y;    // the same, vertically
  double scale_x;        // world pixels per full-resolution unit: downsample_x / pixel aspect
  double scale_y;        // world pixels per full-resolution unit: downsample_y
  double scale_x_fixed;  // scale_x * 65536: full-resolution position to PF_Fixed world position
  double scale_y_fixed;  // scale_y * 65536

  // Reads downsample_x, downsample_y and pixel_aspect_ratio. A ratio with a numerator of zero or
  // less or a zero denominator has no meaning as a scale; it is taken as 1/1 so that every factor
  // stays finite and positive.
  explicit ResolutionScale(const PF_InData* in_data);
};

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_RESOLUTION_SCALE_H
