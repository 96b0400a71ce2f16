// The record that carries one render's geometry from the render driver to the per-pixel melt
// function, handed to the host's iterate as refcon. It owns nothing: the worlds and in_data it
// points to belong to the host or to the driver's guards, and stay unchanged until iterate returns.
#ifndef LUMIVANE_RENDER_MELT_PASS_H
#define LUMIVANE_RENDER_MELT_PASS_H

#include <cstdint>

#include "host/host_api.h"

namespace lumivane {

struct MeltPassRecord {
  double light[3];        // unit light direction x, y, z
  double displacement;    // "Displacement Amount" in full-resolution units
  bool high_quality;      // area sampling with radii taken from the displacement
  PF_EffectWorld* map_world;  // the blurred melt map: one float per input pixel
  int32_t map_stride;     // floats from one map row to the next (rowbytes >> 2)
  double max_x;           // largest horizontal position on the input layer, full-res units
  double max_y;           // the same, vertically
  double inv_scale_x;
  double inv_scale_y;
  double scale_x_fixed;
  double scale_y_fixed;
  double scale_x;
  double scale_y;
  PF_EffectRef effect_ref;  // not read by the pixel function, which uses in_data's
  PF_SampPB input_samp;     // src: the effect's own layer
  PF_SampPB reveal_samp;    // src: the reveal layer copied to the input's size
  PF_InData* in_data;       // sqrt, pow and area sampling callbacks
  // The map's extent in pixels. A pixel of the output outside it (an output larger than the
  // input layer) shows the effect's own layer as the host passes it, and reads no map entry.
  int32_t map_width;
  int32_t map_height;
};

}  // namespace lumivane

#endif  // LUMIVANE_RENDER_MELT_PASS_H
