// Channel sums of rectangles of a world's pixels: the inner loop of the host's area sampling.
// The sums are exact integers, so the SSE2 loop and the plain one give the same values whatever
// order they add in; both are declared so that the tests can hold one against the other.
#ifndef LUMIVANE_REFHOST_RECT_SUMS_H
#define LUMIVANE_REFHOST_RECT_SUMS_H

#include <cstdint>

#include "host/host_api.h"

namespace refhost::detail {

// Columns x0..x1 of rows y0..y1, both inclusive, inside the world. x1 < x0 or y1 < y0 is empty.
struct PixelRect {
  int32_t x0 = 0;
  int32_t x1 = -1;
  int32_t y0 = 0;
  int32_t y1 = -1;
};

// Adds the sums of the rectangle's alpha, red, green and blue channels to sum[0..3]. Pixel is
// PF_Pixel or PF_Pixel16, the world's depth. Every sum of a usable world fits 64 bits (a world
// holds fewer than 2^29 pixels, each channel at most 32768).
template <typename Pixel>
void AddRectSums(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]);

// The same, one pixel at a time: the reference the vector loop must equal.
template <typename Pixel>
void AddRectSumsPlain(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]);

// A band of rows y0..y1 of a box whose columns run from x0 to x1 (x1 >= x0), summed in three
// parts: its first column, its last column (when x1 > x0) and the columns strictly between.
struct BandSums {
  uint64_t first[4] = {};
  uint64_t between[4] = {};
  uint64_t last[4] = {};
};
template <typename Pixel>
void AddBandSums(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums);
template <typename Pixel>
void AddBandSumsPlain(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums);

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_RECT_SUMS_H
