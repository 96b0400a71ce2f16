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

// The sums that a small box is weighed from, over a set of its rows: the whole rows, their first
// column and their last column (the same column in a box one pixel wide).
struct RowSetSums {
  uint32_t rows[4] = {};
  uint32_t first[4] = {};
  uint32_t last[4] = {};
};

// A box of at most kSmallBoxSide pixels a side, summed over all its rows, over its first row and
// over its last row in one pass, without the set-up of a band's loops. Every such sum fits 32
// bits, and a 16-bit lane of the 8-bit loop, which gathers one channel of every other pixel of
// the rows, takes the 10 x 20 pixels of 255 of the largest box.
inline constexpr int32_t kSmallBoxSide = 20;
struct SmallBoxSums {
  RowSetSums all;
  RowSetSums first_row;
  RowSetSums last_row;
};
// rect holds 1 to kSmallBoxSide columns and rows inside the world.
template <typename Pixel>
SmallBoxSums SumSmallBox(const PF_EffectWorld& world, const PixelRect& rect);
template <typename Pixel>
SmallBoxSums SumSmallBoxPlain(const PF_EffectWorld& world, const PixelRect& rect);

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_RECT_SUMS_H
