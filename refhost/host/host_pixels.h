// The host's pixel operations on worlds: validation, area sampling and the resampling copy. They
// take worlds only and no command, so the tests drive them directly; the utils callbacks wrap
// them.
//
// Geometry: the centre of pixel (i, j) is the position (i, j). Pixel i covers [i - 0.5, i + 0.5)
// horizontally, and likewise vertically. Positions and radii are PF_Fixed (16.16) in pixels of
// the sampled world. Channels are filtered independently, alpha like the colours.
#ifndef LUMIVANE_REFHOST_HOST_PIXELS_H
#define LUMIVANE_REFHOST_HOST_PIXELS_H

#include <cstdint>

#include "host/host_api.h"

namespace refhost::detail {

class ThreadPool;

inline constexpr int32_t kFull8 = 255;
inline constexpr int32_t kFull16 = 32768;

inline bool IsDeep(const PF_EffectWorld& world) {
  return (world.world_flags & PF_WorldFlag_DEEP) != 0;
}
inline int32_t PixelBytes(const PF_EffectWorld& world) {
  return IsDeep(world) ? 8 : 4;
}

// A world that pixels can be read from or written to: data set, width and height at least 1,
// rowbytes a multiple of the pixel size holding a whole row, and rowbytes * height within
// INT32_MAX.
bool WorldUsable(const PF_EffectWorld* world);

// Area sample of params.src at (x, y). With both radii zero it is the bilinear interpolation of
// the four pixels around the position. With radii it is the average of the box
// [x - x_radius, x + x_radius] x [y - y_radius, y + y_radius], each pixel weighted by the part of
// it that the box covers; a zero radius on one axis interpolates linearly along that axis
// instead, and a negative radius counts as its absolute value. The position is first clamped to
// the world ([0, width - 1] x [0, height - 1]); box parts beyond an edge take the edge pixels, as
// though the edge pixels went on forever. params.area is not needed: the weights are normalised by
// the box actually covered. Every intermediate is 64-bit integer or double, so any PF_Fixed input
// is defined. Results are rounded to nearest, halves up. Errors: PF_Err_BAD_CALLBACK_PARAM for a
// null block or pixel or a non-zero reserved field, PF_Err_BAD_WORLD for an unusable src or one
// of the other depth.
PF_Err AreaSample8(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* dst);
PF_Err AreaSample16(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* dst);

// Fills all of dst from all of src (same depth). Same size: a copy of the rows (one memcpy when
// both are packed). Otherwise a separable resampling: along an axis that shrinks (or keeps its
// size), each destination pixel is the average of the source interval it covers, partial pixels
// weighted by coverage; along an axis that grows, a linear interpolation at the destination pixel
// centre mapped into the source, (i + 0.5) * src / dst - 0.5, clamped to the edge pixels. Exact
// rational weights, results rounded to nearest. Rows of dst are spread over pool (if given) on at
// most `threads` threads (0: all cores); overlapping worlds of one size are moved in order on the
// calling thread. Errors: PF_Err_BAD_WORLD for an unusable world or differing depths,
// PF_Err_OUT_OF_MEMORY.
PF_Err CopyWorld(const PF_EffectWorld& src, const PF_EffectWorld& dst, ThreadPool* pool = nullptr,
                 int threads = 1);

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_HOST_PIXELS_H
