/*
 * Adds up the alpha, red, green and blue values of a rectangle, a band or a small box of pixels as
 * exact integers. Each call is routed by pixel depth and width to an SSE2 loop, or to a
 * pixel-by-pixel loop where SSE2 is not available. The vector loops gather into narrow lanes and
 * move the totals to wider ones before a lane can overflow, which is what their chunk sizes are
 * for. Rectangle and band calls add to what the caller's sums already hold, while small-box calls
 * return fresh 32-bit sums. Nothing is kept between calls.
 */
#include "rect_sums.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "small_box_sums8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Left undefined on other targets, where the #if tests below read it as 0 and choose the plain
// loops.
#define LUMIVANE_RECT_SUMS_SSE2 1
#endif

namespace refhost::detail {
namespace {

#if LUMIVANE_RECT_SUMS_SSE2

// The 32-bit lanes of a vector of channel sums, added to the 64-bit sums.
void AddLanes(__m128i lanes, uint64_t (&sum)[4]) {
  uint32_t parts[4];
  // The lanes are read back as unsigned, so a lane may grow to 2^32 - 1 before it is moved here.
  // The unaligned store lets parts be an ordinary array.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), lanes);
  for (int c = 0; c < 4; ++c) sum[c] += parts[c];
}
// Moves the lanes out and clears them so that the caller can go on adding. A caller that counts
// the pixels in its lanes must reset that count itself.
void FlushLanes(__m128i& lanes, uint64_t (&sum)[4]) {
  AddLanes(lanes, sum);
  lanes = _mm_setzero_si128();
}

__m128i LoadPixels8(const char* at, int32_t count) {  // 1 to 4 pixels of 4 bytes, no further
  if (count == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if (count == 1) {
    int32_t one;
    std::memcpy(&one, at, sizeof one);
    return _mm_cvtsi32_si128(one);
  }
  // Every short load leaves the lanes it does not fill at zero, so callers can add the whole
  // vector without masking. Three pixels are read as 8 bytes and then 4, never as 16.
  const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
  if (count == 2) return two;
  int32_t third;
  std::memcpy(&third, at + 8, sizeof third);
  return _mm_unpacklo_epi64(two, _mm_cvtsi32_si128(third));
}

// 8 bits: each 16-bit lane of `partial` gathers one channel of every other pixel, at most
// 2 x 255 per load, so it takes 128 loads before it is widened; the 32-bit lanes take 2^24
// pixels of 255 before they go to the 64-bit sums.
void AddRows8(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]) {
  // 128 loads of 2 x 255 reach 65280, which fits 16 bits; a 129th could reach 65790 and wrap.
  constexpr int32_t kPixelsPerPartial = 4 * 128;
  constexpr int64_t kPixelsPerLanes = int64_t{1} << 24;
  const __m128i zero = _mm_setzero_si128();
  // These lanes carry over from row to row, so a narrow rectangle does not pay for a flush on
  // every row.
  __m128i lanes = zero;
  int64_t in_lanes = 0;
  for (int32_t y = rect.y0; y <= rect.y1; ++y) {
    const char* row = RowBytes(world, y);
    for (int32_t x = rect.x0; x <= rect.x1; x += kPixelsPerPartial) {
      // Cuts the last stretch at the rectangle's edge: columns 0 to 599 are taken as 0 to 511 and
      // 512 to 599.
      const int32_t end = std::min(rect.x1 + 1 - x, kPixelsPerPartial) + x;
      __m128i partial = zero;
      for (int32_t i = x; i < end; i += 4) {
        const __m128i v = LoadPixels8(row + std::ptrdiff_t(i) * 4, std::min(4, end - i));
        // Interleaving with zero widens bytes to 16 bits. Pixels 0 and 1 of the load come from the
        // low half and 2 and 3 from the high half, and both halves go to the same eight lanes.
        partial = _mm_add_epi16(partial, _mm_unpacklo_epi8(v, zero));
        partial = _mm_add_epi16(partial, _mm_unpackhi_epi8(v, zero));
      }
      // Folds the even and the odd pixels together, leaving one 32-bit lane per channel.
      lanes = _mm_add_epi32(lanes, _mm_unpacklo_epi16(partial, zero));
      lanes = _mm_add_epi32(lanes, _mm_unpackhi_epi16(partial, zero));
      in_lanes += end - x;
      // Flushes as soon as another full stretch of 512 pixels might not fit, so the next addition
      // needs no check of its own. 2^24 x 255 is 4278190080, just under 2^32.
      if (in_lanes > kPixelsPerLanes - kPixelsPerPartial) {
        FlushLanes(lanes, sum);
        in_lanes = 0;
      }
    }
  }
  FlushLanes(lanes, sum);
}

// 16 bits: the 32-bit lanes take 2^17 channels of 32768; they go to the 64-bit sums after at
// most 2^16 pixels.
void AddRows16(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]) {
  constexpr int32_t kPixelsPerLanes = 1 << 16;
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  int32_t in_lanes = 0;
  for (int32_t y = rect.y0; y <= rect.y1; ++y) {
    const char* row = RowBytes(world, y);
    for (int32_t x = rect.x0; x <= rect.x1; x += kPixelsPerLanes) {
      const int32_t end = std::min(rect.x1 + 1 - x, kPixelsPerLanes) + x;
      // Checked before the stretch is added, because one stretch can fill the lanes alone. With
      // 40000 pixels gathered and 30000 to come, 40000 exceeds 65536 - 30000, so the lanes are
      // emptied first.
      if (in_lanes > kPixelsPerLanes - (end - x)) {
        FlushLanes(lanes, sum);
        in_lanes = 0;
      }
      int32_t i = x;
      for (; i + 2 <= end; i += 2) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t(i) * 8));
        lanes = _mm_add_epi32(lanes, _mm_unpacklo_epi16(v, zero));
        lanes = _mm_add_epi32(lanes, _mm_unpackhi_epi16(v, zero));
      }
      // An odd last pixel is loaded as 8 bytes, so the pixel to its right is neither read nor
      // added.
      if (i < end) {
        const __m128i v =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t(i) * 8));
        lanes = _mm_add_epi32(lanes, _mm_unpacklo_epi16(v, zero));
      }
      in_lanes += end - x;
    }
  }
  FlushLanes(lanes, sum);
}

// Boxes up to this many columns between their edges take the narrow loops below, which sum a
// band's three parts in one pass over its rows.
constexpr int32_t kNarrowBetween = 64;

// 8 bits: the two edge pixels of a row share one vector of 16-bit lanes, and the 16-bit lanes of
// the columns between take at most 128 loads of 2 x 255; a chunk of rows stays within both.
void AddNarrowBand8(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums) {
  // Needs x1 > x0, which AddBandSums checks. It is 0 when the two edge columns are side by side.
  const int32_t between = band.x1 - band.x0 - 1;
  const int32_t loads = (between + 3) / 4;
  // With 64 columns between, a row takes 16 loads and a chunk 8 rows, which makes 128 loads. With
  // none between, max avoids a division by zero and the chunk is 128 rows, where an edge lane
  // reaches at most 128 x 255 = 32640.
  const int32_t rows_per_chunk = std::min(128, 128 / std::max(1, loads));
  const std::ptrdiff_t last_offset = std::ptrdiff_t(band.x1 - band.x0) * 4;
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = band.y0; y <= band.y1; y += rows_per_chunk) {
    const int32_t end = std::min(band.y1 + 1 - y, rows_per_chunk) + y;
    __m128i edges = zero;
    __m128i inner = zero;
    for (int32_t j = y; j < end; ++j) {
      const char* row = RowBytes(world, j) + std::ptrdiff_t(band.x0) * 4;
      int32_t first, last;
      std::memcpy(&first, row, sizeof first);
      std::memcpy(&last, row + last_offset, sizeof last);
      // Puts the first pixel in the low half and the last in the high half once widened; the two
      // halves are separated again when the chunk ends.
      const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
      edges = _mm_add_epi16(edges, _mm_unpacklo_epi8(both, zero));
      const char* at = row + 4;
      int32_t left = between;
      for (; left >= 4; left -= 4, at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        inner = _mm_add_epi16(inner, _mm_unpacklo_epi8(v, zero));
        inner = _mm_add_epi16(inner, _mm_unpackhi_epi8(v, zero));
      }
      // The 1 to 3 columns left over are loaded exactly, so the band's last column does not slip
      // into the inner sum.
      if (left > 0) {
        const __m128i v = LoadPixels8(at, left);
        inner = _mm_add_epi16(inner, _mm_unpacklo_epi8(v, zero));
        inner = _mm_add_epi16(inner, _mm_unpackhi_epi8(v, zero));
      }
    }
    AddLanes(_mm_unpacklo_epi16(edges, zero), sums.first);
    AddLanes(_mm_unpackhi_epi16(edges, zero), sums.last);
    AddLanes(_mm_add_epi32(_mm_unpacklo_epi16(inner, zero), _mm_unpackhi_epi16(inner, zero)),
             sums.between);
  }
}

// 16 bits: 32-bit lanes throughout; a chunk of 1024 rows adds at most 1024 x 65 channels of
// 32768 to a lane.
void AddNarrowBand16(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums) {
  // The fullest lane is an inner one: 1024 rows x 64 columns x 32768 is 2^31, which fits an
  // unsigned 32-bit lane.
  constexpr int32_t kRowsPerChunk = 1024;
  const int32_t between = band.x1 - band.x0 - 1;
  const std::ptrdiff_t last_offset = std::ptrdiff_t(band.x1 - band.x0) * 8;
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = band.y0; y <= band.y1; y += kRowsPerChunk) {
    const int32_t end = std::min(band.y1 + 1 - y, kRowsPerChunk) + y;
    // A widened 16-bit pixel fills a whole vector, so the edges cannot share one as they do at 8
    // bits.
    __m128i first = zero;
    __m128i last = zero;
    __m128i inner = zero;
    for (int32_t j = y; j < end; ++j) {
      const char* row = RowBytes(world, j) + std::ptrdiff_t(band.x0) * 8;
      const auto load_one = [](const char* at) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
      };
      first = _mm_add_epi32(first, _mm_unpacklo_epi16(load_one(row), zero));
      last = _mm_add_epi32(last, _mm_unpacklo_epi16(load_one(row + last_offset), zero));
      const char* at = row + 8;
      int32_t left = between;
      for (; left >= 2; left -= 2, at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        inner = _mm_add_epi32(inner, _mm_unpacklo_epi16(v, zero));
        inner = _mm_add_epi32(inner, _mm_unpackhi_epi16(v, zero));
      }
      if (left > 0) inner = _mm_add_epi32(inner, _mm_unpacklo_epi16(load_one(at), zero));
    }
    AddLanes(first, sums.first);
    AddLanes(last, sums.last);
    AddLanes(inner, sums.between);
  }
}

using small_box8::StoreLanes;
using small_box8::SumNarrowSmallBox8;
using small_box8::WalkSmallBox8;

// Any small box: whole groups of four pixels, then the last four again with those already added
// masked off; rows of fewer than four pixels take them one or two at a time.
SmallBoxSums SumSmallBox8(const PF_EffectWorld& world, const PixelRect& rect) {
  const int32_t n = rect.x1 - rect.x0 + 1;
  // Past this line the box is at least 9 pixels wide or the world is under 8 wide, so the narrow
  // path's fixed 8-pixel window would not cover the box or would not fit in the world.
  if (small_box8::IsNarrow(world, rect)) return SumNarrowSmallBox8(world, rect);
  // Row n % 4 keeps that many lanes at the right end. When n is a multiple of 4 the whole groups
  // cover the row and the mask drops the tail entirely. The alignment is required by the aligned
  // load below.
  alignas(16) static constexpr uint32_t kKeepLast[4][4] = {
      {0, 0, 0, 0}, {0, 0, 0, ~0u}, {0, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}};
  const std::ptrdiff_t x0 = std::ptrdiff_t(rect.x0) * 4;
  const std::ptrdiff_t last = std::ptrdiff_t(n - 1) * 4;
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeepLast[n % 4]));
  const __m128i zero = _mm_setzero_si128();
  const auto widen = [zero](__m128i v) {
    return _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
  };
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // The row's first and last pixels come from the same loads.
  return WalkSmallBox8(world, rect, [&](const char* row_start, __m128i& ends) {
    const char* row = row_start + x0;
    if (n >= 4) {
      const __m128i head = load(row);
      const __m128i tail = load(row + last - 12);
      // The shift brings the row's last pixel to lane 0, so the interleave puts it right beside
      // the first pixel, and widening keeps just these two.
      ends = _mm_unpacklo_epi8(_mm_unpacklo_epi32(head, _mm_srli_si128(tail, 12)), zero);
      // For n = 10, the groups take pixels 0 to 7, the tail load holds 6 to 9, and the mask keeps
      // 8 and 9, so no pixel counts twice.
      __m128i sum = _mm_add_epi16(widen(head), widen(_mm_and_si128(tail, keep)));
      for (int32_t i = 4; i + 4 <= n; i += 4) sum = _mm_add_epi16(sum, widen(load(row + i * 4)));
      return sum;
    }
    const __m128i pixels = LoadPixels8(row, n);
    // Moves the last of 1 to 3 pixels to lane 0; in a one-pixel row it is also the first.
    const __m128i final = n == 1   ? pixels
                          : n == 2 ? _mm_srli_si128(pixels, 4)
                                   : _mm_srli_si128(pixels, 8);
    ends = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixels, final), zero);
    return widen(pixels);
  });
}

// 16 bits, in 32-bit lanes: pairs of pixels, and for a row of an odd count its last pixel from
// the last pair masked.
SmallBoxSums SumSmallBox16(const PF_EffectWorld& world, const PixelRect& rect) {
  alignas(16) static constexpr uint32_t kKeepLast[2][4] = {{0, 0, 0, 0}, {0, 0, ~0u, ~0u}};
  const int32_t n = rect.x1 - rect.x0 + 1;
  const std::ptrdiff_t last = std::ptrdiff_t(n - 1) * 8;
  // For n = 5 the last pair is pixels 3 and 4 and the mask keeps 4; for an even n it keeps
  // nothing.
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeepLast[n % 2]));
  const __m128i zero = _mm_setzero_si128();
  const auto widen = [zero](__m128i v) {
    return _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
  };
  const auto load_one = [zero](const char* at) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
  };
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto row_sum = [&](const char* row) {
    // A single pixel has to return here, since the pair load below would start one pixel left of
    // the box, perhaps outside the row.
    if (n == 1) return load_one(row);
    __m128i sum = widen(_mm_and_si128(load(row + last - 8), keep));
    for (int32_t i = 0; i + 2 <= n; i += 2) sum = _mm_add_epi32(sum, widen(load(row + i * 8)));
    return sum;
  };
  const auto store = [](__m128i rows, __m128i first, __m128i final, RowSetSums& sums) {
    StoreLanes(rows, sums.rows);
    StoreLanes(first, sums.first);
    StoreLanes(final, sums.last);
  };
  const std::ptrdiff_t x0 = std::ptrdiff_t(rect.x0) * 8;
  const char* row = RowBytes(world, rect.y0) + x0;
  // The first row is taken outside the loop, both to store it by itself and to start the totals.
  __m128i rows = row_sum(row);
  __m128i first = load_one(row);
  __m128i final = load_one(row + last);
  SmallBoxSums sums;
  store(rows, first, final, sums.first_row);
  __m128i all_rows = rows;
  __m128i all_first = first;
  __m128i all_final = final;
  for (int32_t y = rect.y0 + 1; y <= rect.y1; ++y) {
    row = RowBytes(world, y) + x0;
    rows = row_sum(row);
    first = load_one(row);
    final = load_one(row + last);
    all_rows = _mm_add_epi32(all_rows, rows);
    all_first = _mm_add_epi32(all_first, first);
    all_final = _mm_add_epi32(all_final, final);
  }
  // These still hold the row summed last. In a box one row high the loop does not run, and
  // first_row, last_row and all come out equal.
  store(rows, first, final, sums.last_row);
  store(all_rows, all_first, all_final, sums.all);
  return sums;
}

#endif

// Takes the bands that the narrow loops do not: wide ones, those of a single column, and every
// band where there is no SSE2. For a single column, last and between are left as they were, so the
// column is counted once, in first.
template <typename Pixel>
void AddBandSumsFromRects(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums) {
  AddRectSums<Pixel>(world, PixelRect{band.x0, band.x0, band.y0, band.y1}, sums.first);
  if (band.x1 > band.x0) {
    AddRectSums<Pixel>(world, PixelRect{band.x1, band.x1, band.y0, band.y1}, sums.last);
    // When the edges are side by side this rectangle has x1 < x0, and AddRectSums returns without
    // adding.
    AddRectSums<Pixel>(world, PixelRect{band.x0 + 1, band.x1 - 1, band.y0, band.y1}, sums.between);
  }
}

}  // namespace

template <typename Pixel>
void AddRectSumsPlain(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]) {
  for (int32_t y = rect.y0; y <= rect.y1; ++y) {
    const auto* row = reinterpret_cast<const Pixel*>(RowBytes(world, y));
    for (int32_t x = rect.x0; x <= rect.x1; ++x) {
      // This order has to match the channels' order in memory, by which the vector loops number
      // their lanes.
      sum[0] += row[x].alpha;
      sum[1] += row[x].red;
      sum[2] += row[x].green;
      sum[3] += row[x].blue;
    }
  }
}

// The vector loops at either depth, or the plain ones where there are none.
template <typename Pixel>
void AddRectSums(const PF_EffectWorld& world, const PixelRect& rect, uint64_t (&sum)[4]) {
  // An empty rectangle leaves sum untouched.
  if (rect.x1 < rect.x0 || rect.y1 < rect.y0) return;
#if LUMIVANE_RECT_SUMS_SSE2
  if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
    AddRows8(world, rect, sum);
  } else {
    AddRows16(world, rect, sum);
  }
#else
  AddRectSumsPlain<Pixel>(world, rect, sum);
#endif
}

// Splits the band as AddBandSumsFromRects does but calls the plain loop directly, so that no
// vector code takes part even in an SSE2 build.
template <typename Pixel>
void AddBandSumsPlain(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums) {
  AddRectSumsPlain<Pixel>(world, PixelRect{band.x0, band.x0, band.y0, band.y1}, sums.first);
  if (band.x1 > band.x0) {
    AddRectSumsPlain<Pixel>(world, PixelRect{band.x1, band.x1, band.y0, band.y1}, sums.last);
    AddRectSumsPlain<Pixel>(world, PixelRect{band.x0 + 1, band.x1 - 1, band.y0, band.y1},
                            sums.between);
  }
}

template <typename Pixel>
void AddBandSums(const PF_EffectWorld& world, const PixelRect& band, BandSums& sums) {
  if (band.y1 < band.y0) return;
#if LUMIVANE_RECT_SUMS_SSE2
  // The narrow loops read the two edges as separate columns, so a single column must not reach
  // them. The widest band they take has 66 columns: 64 between and the two edges.
  if (band.x1 > band.x0 && band.x1 - band.x0 - 1 <= kNarrowBetween) {
    if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
      AddNarrowBand8(world, band, sums);
    } else {
      AddNarrowBand16(world, band, sums);
    }
    return;
  }
#endif
  AddBandSumsFromRects<Pixel>(world, band, sums);
}

namespace {

// Starts from zeroed sums and adds each row's edge pixels a second time, to first and last. In a
// box one pixel wide the same pixel goes to rows, first and last.
template <typename Pixel>
RowSetSums SumRowSetPlain(const PF_EffectWorld& world, const PixelRect& rect) {
  const auto add = [](uint32_t(&sum)[4], const Pixel& p) {
    sum[0] += p.alpha;
    sum[1] += p.red;
    sum[2] += p.green;
    sum[3] += p.blue;
  };
  RowSetSums sums;
  for (int32_t y = rect.y0; y <= rect.y1; ++y) {
    const auto* row = reinterpret_cast<const Pixel*>(RowBytes(world, y));
    for (int32_t x = rect.x0; x <= rect.x1; ++x) add(sums.rows, row[x]);
    add(sums.first, row[rect.x0]);
    add(sums.last, row[rect.x1]);
  }
  return sums;
}

}  // namespace

// Reads the first and last rows again as boxes one row high, where the vector versions save them
// during a single walk. The initializers follow the member order all, first_row, last_row.
template <typename Pixel>
SmallBoxSums SumSmallBoxPlain(const PF_EffectWorld& world, const PixelRect& rect) {
  return SmallBoxSums{SumRowSetPlain<Pixel>(world, rect),
                      SumRowSetPlain<Pixel>(world, PixelRect{rect.x0, rect.x1, rect.y0, rect.y0}),
                      SumRowSetPlain<Pixel>(world, PixelRect{rect.x0, rect.x1, rect.y1, rect.y1})};
}

// The box must hold at least one pixel, because the vector versions read its first row before
// testing any bound. The limit of 20 a side keeps the 16-bit lanes from wrapping: 10 x 20 x 255 is
// 51000.
template <typename Pixel>
SmallBoxSums SumSmallBox(const PF_EffectWorld& world, const PixelRect& rect) {
#if LUMIVANE_RECT_SUMS_SSE2
  if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
    return SumSmallBox8(world, rect);
  } else {
    return SumSmallBox16(world, rect);
  }
#else
  return SumSmallBoxPlain<Pixel>(world, rect);
#endif
}

// The header only declares these templates, so both depths of each are instantiated here for other
// source files to link against. A new pixel type would need its own lines, and its own branch in
// the depth tests above, which treat anything but PF_Pixel as 16-bit.
template void AddRectSums<PF_Pixel>(const PF_EffectWorld&, const PixelRect&, uint64_t (&)[4]);
template void AddRectSums<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&, uint64_t (&)[4]);
template void AddBandSums<PF_Pixel>(const PF_EffectWorld&, const PixelRect&, BandSums&);
template void AddBandSums<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&, BandSums&);
template SmallBoxSums SumSmallBox<PF_Pixel>(const PF_EffectWorld&, const PixelRect&);
template SmallBoxSums SumSmallBox<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&);
template SmallBoxSums SumSmallBoxPlain<PF_Pixel>(const PF_EffectWorld&, const PixelRect&);
template SmallBoxSums SumSmallBoxPlain<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&);
template void AddBandSumsPlain<PF_Pixel>(const PF_EffectWorld&, const PixelRect&, BandSums&);
template void AddBandSumsPlain<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&, BandSums&);
template void AddRectSumsPlain<PF_Pixel>(const PF_EffectWorld&, const PixelRect&, uint64_t (&)[4]);
template void AddRectSumsPlain<PF_Pixel16>(const PF_EffectWorld&, const PixelRect&,
                                           uint64_t (&)[4]);

}  // namespace refhost::detail
