// The 8-bit small-box sums' row walk and their commonest box, a box of up to 8 pixels wide in a
// world at least 8 wide, defined here so that the sampling call takes them inline: its sums then
// stay in registers rather than pass through memory, and its division overlaps the row loads.
// rect_sums.cpp's SumSmallBox is built from the same functions.
#ifndef LUMIVANE_REFHOST_SMALL_BOX_SUMS8_H
#define LUMIVANE_REFHOST_SMALL_BOX_SUMS8_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/rect_sums.h"

namespace refhost::detail {

// Row y of a world, as the sums read it.
inline const char* RowBytes(const PF_EffectWorld& world, int32_t y) {
  return static_cast<const char*>(world.data) + std::ptrdiff_t(y) * world.rowbytes;
}

}  // namespace refhost::detail

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMIVANE_SMALL_BOX_SUMS8 1

namespace refhost::detail::small_box8 {

// Whether SumNarrowSmallBox8 takes the box.
inline bool IsNarrow(const PF_EffectWorld& world, const PixelRect& rect) {
  return rect.x1 - rect.x0 < 8 && world.width >= 8;
}

// A small box's sums in 32-bit lanes, stored to its three sets of rows.
inline void StoreLanes(__m128i lanes, uint32_t (&sum)[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), lanes);
}

// 8 bits. A row's pixels go into 16-bit lanes that each gather one channel of every other pixel,
// and its first and last pixels share one vector of 16-bit lanes; no pixel beyond the world is
// loaded. `row_sums(row, ends)` gives a row's 16-bit lanes and its ends; the walk over the rows is
// the same for every way of taking them.
template <typename RowSums>
[[gnu::always_inline]] inline SmallBoxSums WalkSmallBox8(const PF_EffectWorld& world,
                                                         const PixelRect& rect,
                                                         const RowSums& row_sums) {
  const __m128i zero = _mm_setzero_si128();
  const auto store = [zero](__m128i rows, __m128i ends, RowSetSums& sums) {
    StoreLanes(_mm_add_epi32(_mm_unpacklo_epi16(rows, zero), _mm_unpackhi_epi16(rows, zero)),
               sums.rows);
    StoreLanes(_mm_unpacklo_epi16(ends, zero), sums.first);
    StoreLanes(_mm_unpackhi_epi16(ends, zero), sums.last);
  };
  const char* row = RowBytes(world, rect.y0);
  __m128i ends;
  __m128i rows = row_sums(row, ends);
  SmallBoxSums sums;
  store(rows, ends, sums.first_row);
  __m128i all_rows = rows;
  __m128i all_ends = ends;
  for (int32_t y = rect.y0 + 1; y <= rect.y1; ++y) {
    row = RowBytes(world, y);
    rows = row_sums(row, ends);
    all_rows = _mm_add_epi16(all_rows, rows);
    all_ends = _mm_add_epi16(all_ends, ends);
  }
  store(rows, ends, sums.last_row);
  store(all_rows, all_ends, sums.all);
  return sums;
}

// The 16-bit lanes of two pixels side by side.
inline __m128i EndsOf8(int32_t first_pixel, int32_t last_pixel) {
  return _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(first_pixel), _mm_cvtsi32_si128(last_pixel)),
      _mm_setzero_si128());
}

// Lane masks: 16 lanes from kFromLane + 8 - i are set from lane i on, from kBelowLane + 8 - i
// below lane i.
alignas(16) inline constexpr uint32_t kFromLane[16] = {0,   0,   0,   0,   0,   0,   0,   0,
                                                       ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
alignas(16) inline constexpr uint32_t kBelowLane[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
                                                        0,   0,   0,   0,   0,   0,   0,   0};

// Boxes of up to 8 pixels in a world at least 8 wide, the commonest: every row is two loads of
// the same 8 pixels (the box's, moved left at the world's right edge), masked to the box's
// columns once for the whole box, so that no row branches on the box's width.
[[gnu::always_inline]] inline SmallBoxSums SumNarrowSmallBox8(const PF_EffectWorld& world,
                                                              const PixelRect& rect) {
  const int32_t window = std::min(rect.x0, world.width - 8);
  const int32_t begin = rect.x0 - window;    // the box's first lane, 0 to 7
  const int32_t end = rect.x1 + 1 - window;  // one past its last, 1 to 8
  const auto lanes = [](const uint32_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // Lanes i with begin <= i < end.
  const __m128i keep_low = _mm_and_si128(lanes(kFromLane + 8 - begin), lanes(kBelowLane + 8 - end));
  const __m128i keep_high =
      _mm_and_si128(lanes(kFromLane + 12 - begin), lanes(kBelowLane + 12 - end));
  const std::ptrdiff_t at = std::ptrdiff_t(window) * 4;
  const __m128i zero = _mm_setzero_si128();
  const auto widen = [zero](__m128i v) {
    return _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
  };
  const std::ptrdiff_t first = std::ptrdiff_t(rect.x0) * 4;
  const std::ptrdiff_t last = std::ptrdiff_t(rect.x1) * 4;
  return WalkSmallBox8(world, rect, [&](const char* row, __m128i& ends) {
    int32_t first_pixel, last_pixel;
    std::memcpy(&first_pixel, row + first, sizeof first_pixel);
    std::memcpy(&last_pixel, row + last, sizeof last_pixel);
    ends = EndsOf8(first_pixel, last_pixel);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 16));
    return _mm_add_epi16(widen(_mm_and_si128(low, keep_low)),
                         widen(_mm_and_si128(high, keep_high)));
  });
}

}  // namespace refhost::detail::small_box8

#endif
#endif  // LUMIVANE_REFHOST_SMALL_BOX_SUMS8_H
