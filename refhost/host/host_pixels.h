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
#include <limits>
#include <memory>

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
// INT32_MAX. Inline: every sampling call checks its world.
inline bool WorldUsable(const PF_EffectWorld* world) {
  if (world == nullptr || world->data == nullptr || world->width < 1 || world->height < 1) {
    return false;
  }
  const int64_t pixel_bytes = PixelBytes(*world);
  if (world->rowbytes < int64_t{world->width} * pixel_bytes) return false;
  if ((world->rowbytes & (pixel_bytes - 1)) != 0) return false;  // 4 or 8: no division
  return int64_t{world->rowbytes} * world->height <= std::numeric_limits<int32_t>::max();
}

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

// Channel sums of a world over the rectangles from its top left corner, modulo 2^32. S(x, y), the
// sums of the pixels left of column x and above row y (0 <= x <= width, 0 <= y <= height), is
// kept in three parts about the corner (X, Y) of its tile of kTableTile x kTableTile pixels at or
// above and left of it: S(X, y) on the tile column X; S(x, Y) - S(X, Y) on the tile row Y; and
// the sums over [X, x) x [Y, y) within the tile. A rectangle's sums from S at its corners are
// exact while they lie below 2^32 (at 8 bits any rectangle of up to 2^24 pixels, at 16 bits of
// up to 2^17). Bytes per pixel: 8 for the tile sums at 8 bits (whose 16-bit parts a tile's sums
// never fill), 16 at 16 bits, and about 2 for the tile columns and rows: two and a half times
// the world's own bytes at 8 bits, 2.25 at 16. The table describes the world's pixels as they
// were when it was made.
inline constexpr int32_t kTableTile = 16;
struct SummedAreaTable {
  int32_t width = 0;
  int32_t height = 0;
  bool deep = false;
  std::unique_ptr<uint8_t[]> memory;  // all the parts below, in this order
  size_t bytes = 0;
  // Sums over [X, x] x [Y, y] of the tile of pixel (x, y), both ends included: by row, then x,
  // then channel (alpha, red, green, blue); tile_sums8 at 8 bits, tile_sums16 at 16.
  uint16_t* tile_sums8 = nullptr;
  uint32_t* tile_sums16 = nullptr;
  uint32_t* on_columns = nullptr;  // S(X, y): by X / kTableTile, then y in [0, height], channel
  uint32_t* on_rows = nullptr;     // S(x, Y) - S(X, Y): by Y / kTableTile, x in [0, width], channel
};

// The bytes of the table of a usable world.
size_t SummedAreaTableBytes(const PF_EffectWorld& world);
// The table of a usable world, made in `memory` when it is given (a block of
// SummedAreaTableBytes bytes, whatever it holds), else in memory of its own. Throws
// std::bad_alloc.
SummedAreaTable MakeSummedAreaTable(const PF_EffectWorld& world,
                                    std::unique_ptr<uint8_t[]> memory = nullptr);

// The same in parts, so that several threads can share the work: Prepare lays the table out in
// its memory (and throws as Make does); AddTableBand fills in the tile sums of one band of
// kTableTile rows, of TableBands in all, and the band's sums of whole tiles in its rows of the
// tile columns; the bands touch nothing of one another, so any number of them may be added at
// once; FinishTable, once every band is in, adds the tile columns and rows up.
// The table's parts are written through its pointers, which these functions do not change.
SummedAreaTable PrepareSummedAreaTable(const PF_EffectWorld& world,
                                       std::unique_ptr<uint8_t[]> memory = nullptr);
int32_t TableBands(const SummedAreaTable& table);
void AddTableBand(const SummedAreaTable& table, const PF_EffectWorld& world, int32_t band);
void FinishTable(const SummedAreaTable& table);

// Where the area sampler finds a world's table: find returns it (made once, kept by the caller
// while the world's pixels stay unchanged), or null to have the box summed directly.
// Boxes of fewer pixels are summed directly, faster than from a table.
inline constexpr int64_t kTableBoxPixels = 401;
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
