// The host's pixel operations on worlds: validation, area sampling and the resampling copy. They
// take worlds only and no command, so the tests drive them directly; the utils callbacks wrap
// them.
//
// Geometry: the centre of pixel (i, j) is the position (i, j). Pixel i covers [i - 0.5, i + 0.5)
// horizontally, and likewise vertically. Positions and radii are PF_Fixed (16.16) in pixels of
// the sampled world. Channels are filtered independently, alpha like the colours.
#ifndef LUMIVANE_REFHOST_HOST_PIXELS_H
#define LUMIVANE_REFHOST_HOST_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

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
// the box actually covered. The weights are integers (16.16 lengths) and the weighted sums are
// taken exactly in 64- or, for radii of hundreds of pixels and more, 128-bit integers, so any
// PF_Fixed input is defined and the result is the exact average rounded to nearest, halves up,
// whatever the order of summation. With `tables`, a box of at least tables->min_box_pixels
// pixels is summed from the world's summed-area table when tables->find gives one: the same
// result in constant time.
// Errors: PF_Err_BAD_CALLBACK_PARAM for a null block or pixel or a non-zero reserved field,
// PF_Err_BAD_WORLD for an unusable src or one of the other depth.
struct SampleTables;
PF_Err AreaSample8(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* dst,
                   const SampleTables* tables = nullptr);
PF_Err AreaSample16(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* dst,
                    const SampleTables* tables = nullptr);

// Channel sums of a world over the rectangles from its top left corner, kept at every pixel of
// every tile-th row and column (tile 8 for 8-bit worlds, 4 for 16-bit ones: twice the world's
// bytes, plus a row and a column). The sums are exact 64-bit integers. The table describes the
// world's pixels as they were when it was made.
struct SummedAreaTable {
  int32_t width = 0;
  int32_t height = 0;
  int32_t tile = 8;
  std::vector<uint64_t> rows;     // S(x, y) by boundary row, then x in [0, width], then channel
  std::vector<uint64_t> columns;  // S(x, y) by boundary column, then y in [0, height], channel
};

// The table of a usable world. Throws std::bad_alloc.
SummedAreaTable MakeSummedAreaTable(const PF_EffectWorld& world);
size_t SummedAreaTableBytes(const SummedAreaTable& table);

// Where the area sampler finds a world's table: find returns it (made once, kept by the caller
// while the world's pixels stay unchanged), or null to have the box summed directly.
// Boxes of fewer pixels are summed directly, faster than from a table.
inline constexpr int64_t kTableBoxPixels = 2048;
struct SampleTables {
  const SummedAreaTable* (*find)(void* context, const PF_EffectWorld& world) = nullptr;
  void* context = nullptr;
  int64_t min_box_pixels = kTableBoxPixels;
};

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
