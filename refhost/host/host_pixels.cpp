#include "host_pixels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "host_thread_pool.h"
#include "rect_sums.h"
#include "small_box_sums8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMIVANE_HOST_PIXELS_SSE2 1
#endif

namespace refhost::detail {
namespace {

constexpr int64_t kOne = 65536;   // 1.0 in 16.16
constexpr int64_t kHalf = 32768;  // 0.5 in 16.16

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

template <typename Pixel>
const Pixel* RowOf(const PF_EffectWorld& world, int64_t y) {
  return reinterpret_cast<const Pixel*>(static_cast<const char*>(world.data) + y * world.rowbytes);
}

template <typename Pixel>
Pixel* MutableRowOf(const PF_EffectWorld& world, int64_t y) {
  return reinterpret_cast<Pixel*>(static_cast<char*>(world.data) + y * world.rowbytes);
}

// Rounds a non-negative average to the nearest channel value, halves up, within [0, full].
template <typename Channel>
Channel RoundChannel(double value, int32_t full) {
  double rounded = std::floor(value + 0.5);
  if (!(rounded > 0.0)) rounded = 0.0;  // also NaN, which exact weights never give
  if (rounded > full) rounded = full;
  return static_cast<Channel>(rounded);
}

// ---- Exact sums of weighted pixels -------------------------------------------------------------

// An unsigned 128-bit integer with wrapping arithmetic, for the sums of boxes whose weights
// multiply past 64 bits (radii of hundreds of pixels and more). Portable: 32-bit partial products.
struct Wide {
  uint64_t lo = 0;
  uint64_t hi = 0;
};

Wide operator+(Wide a, Wide b) {
  const uint64_t lo = a.lo + b.lo;
  return {lo, a.hi + b.hi + (lo < a.lo ? 1u : 0u)};
}
Wide operator-(Wide a, Wide b) {
  return {a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo ? 1u : 0u)};
}
Wide WideProduct(uint64_t a, uint64_t b) {  // the full product
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t low = a0 * b0;
  const uint64_t middle1 = a1 * b0 + (low >> 32);  // no overflow: below 2^64
  const uint64_t middle2 = a0 * b1 + (middle1 & 0xFFFFFFFFu);
  return {(middle2 << 32) | (low & 0xFFFFFFFFu), a1 * b1 + (middle1 >> 32) + (middle2 >> 32)};
}
Wide operator*(Wide a, Wide b) {  // modulo 2^128
  Wide product = WideProduct(a.lo, b.lo);
  product.hi += a.hi * b.lo + a.lo * b.hi;
  return product;
}
bool operator<=(Wide a, Wide b) {
  return a.hi != b.hi ? a.hi < b.hi : a.lo <= b.lo;
}
Wide ShiftLeft(Wide a, int bits) {  // 0 < bits < 64
  return {a.lo << bits, (a.hi << bits) | (a.lo >> (64 - bits))};
}

// The two integer types the sums are taken in, both wrapping: an intermediate may leave the
// range, only the final sum of each channel must lie within it.
template <typename Int>
Int FromSigned(int64_t v);
template <>
uint64_t FromSigned<uint64_t>(int64_t v) {
  return static_cast<uint64_t>(v);  // modulo 2^64
}
template <>
Wide FromSigned<Wide>(int64_t v) {
  return {static_cast<uint64_t>(v), v < 0 ? ~uint64_t{0} : 0u};
}
template <typename Int>
Int FromUnsigned(uint64_t v) {
  if constexpr (std::is_same_v<Int, Wide>) {
    return Wide{v, 0};
  } else {
    return v;
  }
}

// floor(sum / total + 1/2) for 0 <= sum <= full * total, total > 0: rounded to nearest, halves up.
// The caller keeps (2 full + 1) total below 2^63, so that the dividend converts to double as a
// signed integer, in one instruction. The quotient, at most 32768, is estimated in double
// precision, within one of the exact one, and then corrected by its integer remainder: the same
// value as the integer division, without its latency.
uint64_t RoundedQuotient(uint64_t sum, uint64_t total, double inverse_divisor) {
  const uint64_t dividend = 2 * sum + total;
  const uint64_t divisor = 2 * total;
  const double estimate = static_cast<double>(static_cast<int64_t>(dividend)) * inverse_divisor;
  auto quotient = static_cast<uint64_t>(static_cast<int64_t>(estimate));
  // |dividend - quotient * divisor| < 2 divisor < 2^63: exact as a wrapped signed difference.
  // The correction without branches: it is one way or the other about as often as not.
  const auto rest = static_cast<int64_t>(dividend - quotient * divisor);
  quotient -= static_cast<uint64_t>(rest < 0);
  quotient += static_cast<uint64_t>(rest >= static_cast<int64_t>(divisor));
  return quotient;
}
uint64_t RoundedQuotient(Wide sum, Wide total, double) {
  Wide rest = ShiftLeft(sum, 1) + total;
  const Wide divisor = ShiftLeft(total, 1);
  uint64_t quotient = 0;
  for (int bit = 16; bit >= 0; --bit) {  // the quotient is at most 32768
    const Wide step = bit == 0 ? divisor : ShiftLeft(divisor, bit);
    if (step <= rest) {
      rest = rest - step;
      quotient |= uint64_t{1} << bit;
    }
  }
  return quotient;
}

// The weights of one axis of an area sample: the pixels first..last and each one's weight.
struct SampleAxis {
  int32_t count = 1;  // pixels on this axis
  int32_t first = 0;
  int32_t last = 0;
  bool linear = true;
  int64_t frac = 0;    // linear: weight of `last` out of kOne
  int64_t box_lo = 0;  // box: [box_lo, box_hi] in 16.16
  int64_t box_hi = 0;
  int64_t total = kOne;  // sum of all weights: kOne, or 2 r for a box

  int64_t Weight(int32_t i) const {
    if (linear) {
      if (first == last) return kOne;
      return i == first ? kOne - frac : frac;
    }
    // Pixel i covers [i - 0.5, i + 0.5); the edge pixels also stand for everything beyond them.
    const int64_t pixel_lo = i == 0 ? box_lo : int64_t{i} * kOne - kHalf;
    const int64_t pixel_hi = i == count - 1 ? box_hi : int64_t{i} * kOne + kHalf;
    const int64_t lo = std::max(box_lo, pixel_lo);
    const int64_t hi = std::min(box_hi, pixel_hi);
    return hi > lo ? hi - lo : 0;
  }
  int64_t pixels() const { return int64_t{last} - first + 1; }
};

SampleAxis MakeSampleAxis(PF_Fixed position, PF_Fixed radius, int32_t count) {
  SampleAxis axis;
  axis.count = count;
  const int64_t pos = std::clamp<int64_t>(position, 0, int64_t{count - 1} * kOne);
  const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
  if (r == 0) {
    axis.linear = true;
    axis.first = static_cast<int32_t>(pos / kOne);
    axis.frac = pos % kOne;
    // At the last pixel pos is a whole number, so frac is 0 and no pixel beyond is read.
    axis.last = axis.frac != 0 ? axis.first + 1 : axis.first;
    axis.total = kOne;
    return axis;
  }
  axis.linear = false;
  axis.box_lo = pos - r;
  axis.box_hi = pos + r;
  axis.first =
      static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(axis.box_lo + kHalf, kOne), 0, count - 1));
  axis.last =
      static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(axis.box_hi + kHalf, kOne), 0, count - 1));
  axis.total = 2 * r;
  return axis;
}

// The weighted channel sums of the box from plain sums of its pixels. On each axis the pixels
// strictly between the first and the last lie wholly inside the box and weigh kOne; only the
// first and last have their own weights. So the box is three bands of rows (first, between,
// last), each of them summed unweighted in three parts: its first column, its last column and
// the columns between. The sums wrap like the products: only the total
// must lie in range.
template <typename Int, typename Pixel>
void DirectSums(const PF_EffectWorld& src, const SampleAxis& ax, const SampleAxis& ay,
                Int (&sum)[4]) {
  const int64_t wx_first = ax.Weight(ax.first);
  const int64_t wx_last = ax.last > ax.first ? ax.Weight(ax.last) : 0;
  const auto add_band = [&](int32_t y0, int32_t y1, int64_t wy) {
    if (wy == 0 || y1 < y0) return;
    BandSums band;
    AddBandSums<Pixel>(src, PixelRect{ax.first, ax.last, y0, y1}, band);
    for (int c = 0; c < 4; ++c) {
      const Int sums = FromSigned<Int>(wx_first) * FromUnsigned<Int>(band.first[c]) +
                       FromSigned<Int>(wx_last) * FromUnsigned<Int>(band.last[c]) +
                       FromSigned<Int>(kOne) * FromUnsigned<Int>(band.between[c]);
      sum[c] = sum[c] + FromSigned<Int>(wy) * sums;
    }
  };
  add_band(ay.first, ay.first, ay.Weight(ay.first));
  if (ay.last > ay.first) {
    add_band(ay.first + 1, ay.last - 1, kOne);
    add_band(ay.last, ay.last, ay.Weight(ay.last));
  }
}

// The weighted sums of a box of at most kSmallBoxSide pixels a side, from its sums in one pass:
// every pixel weighs kOne on each axis but the first and last, which weigh kOne less their own
// shortfall (which is negative for an edge pixel that stands for the pixels beyond it; the last
// shortfall is 0 on an axis of one pixel, whose weight the first one carries).
struct BoxShortfalls {
  int64_t x_first;
  int64_t x_last;
  int64_t y_first;
  int64_t y_last;
};

template <typename Int, typename Pixel>
void WeighSmallBox(const PF_EffectWorld& src, const PixelRect& rect, const BoxShortfalls& short_by,
                   Int (&sum)[4]) {
  const SmallBoxSums box = SumSmallBox<Pixel>(src, rect);
  const Int one = FromSigned<Int>(kOne);
  const Int x_first = FromSigned<Int>(short_by.x_first);
  const Int x_last = FromSigned<Int>(short_by.x_last);
  const Int y_first = FromSigned<Int>(short_by.y_first);
  const Int y_last = FromSigned<Int>(short_by.y_last);
  const auto across = [&](const RowSetSums& rows, int c) {
    return one * FromUnsigned<Int>(rows.rows[c]) - x_first * FromUnsigned<Int>(rows.first[c]) -
           x_last * FromUnsigned<Int>(rows.last[c]);
  };
  for (int c = 0; c < 4; ++c) {
    sum[c] = one * across(box.all, c) - y_first * across(box.first_row, c) -
             y_last * across(box.last_row, c);
  }
}

template <typename Int, typename Pixel>
void SmallDirectSums(const PF_EffectWorld& src, const SampleAxis& ax, const SampleAxis& ay,
                     Int (&sum)[4]) {
  const auto first = [](const SampleAxis& axis) { return kOne - axis.Weight(axis.first); };
  const auto last = [](const SampleAxis& axis) {
    return axis.last > axis.first ? kOne - axis.Weight(axis.last) : 0;
  };
  WeighSmallBox<Int, Pixel>(src, PixelRect{ax.first, ax.last, ay.first, ay.last},
                            BoxShortfalls{first(ax), last(ax), first(ay), last(ay)}, sum);
}

// One axis of the commonest box, and the quickest to weigh: a radius that is not zero, edges
// within the world's first and last pixels (so that no edge pixel stands for any beyond it) and
// at most kSmallBoxSide pixels. Its first and last pixels and their weights are those of
// MakeSampleAxis and SampleAxis::Weight, without their clamps and cases.
struct InnerAxis {
  int32_t first = 0;
  int32_t last = 0;
  int64_t first_shortfall = 0;
  int64_t last_shortfall = 0;
  int64_t total = 0;  // 2 r, below kSmallBoxSide pixels
};

[[gnu::always_inline]] inline bool MakeInnerAxis(PF_Fixed position, PF_Fixed radius, int32_t count,
                                                 InnerAxis& axis) {
  const int64_t pos = std::clamp<int64_t>(position, 0, int64_t{count - 1} * kOne);
  const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
  // The box's edges, measured from the left edge of pixel 0.
  const int64_t lo = pos - r + kHalf;
  const int64_t hi = pos + r + kHalf;
  if (r == 0 || lo < 0 || hi >= int64_t{count} * kOne) return false;
  axis.first = static_cast<int32_t>(lo / kOne);
  axis.last = static_cast<int32_t>(hi / kOne);
  if (axis.last - axis.first >= kSmallBoxSide) return false;
  axis.total = 2 * r;
  if (axis.first == axis.last) {
    axis.first_shortfall = kOne - 2 * r;
    axis.last_shortfall = 0;
  } else {
    axis.first_shortfall = lo % kOne;
    axis.last_shortfall = kOne - hi % kOne;
  }
  return true;
}

// ---- Summed-area tables ------------------------------------------------------------------------

// Where S(x, y) of the table (host_pixels.h) is kept, modulo 2^32: the tile column's and the
// tile row's parts, and the sums within the tile (none on the tile's own edges: `tile` is null
// there).
template <typename Pixel>
struct PrefixParts {
  using Sum = std::conditional_t<sizeof(Pixel) == 8, uint32_t, uint16_t>;
  const uint32_t* along_column;
  const uint32_t* along_row;
  const Sum* tile;
};

template <typename Pixel>
PrefixParts<Pixel> PartsOf(const SummedAreaTable& table, int32_t x, int32_t y) {
  const size_t column = size_t(x / kTableTile);
  const size_t row = size_t(y / kTableTile);
  const size_t height = size_t(table.height) + 1;
  const size_t width = size_t(table.width) + 1;
  PrefixParts<Pixel> parts{&table.on_columns[(column * height + size_t(y)) * 4],
                           &table.on_rows[(row * width + size_t(x)) * 4], nullptr};
  if (x % kTableTile != 0 && y % kTableTile != 0) {
    const size_t at = (size_t(y - 1) * size_t(table.width) + size_t(x - 1)) * 4;
    if constexpr (sizeof(Pixel) == 8) {
      parts.tile = &table.tile_sums16[at];
    } else {
      parts.tile = &table.tile_sums8[at];
    }
  }
  return parts;
}

// The 64 bytes after an address. A prefetch never faults, so the address may lie past the
// table's end; it is reckoned as an integer, since a pointer may not point there.
void PrefetchFollowing(const void* address) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(address) + 64));
}

// A corner's parts, and the next 64 bytes of its parts along the row: the next pixel's box lies
// mostly a pixel or so to the right, and its corners then fall in those lines.
template <typename Pixel>
void Prefetch(const PrefixParts<Pixel>& parts) {
  __builtin_prefetch(parts.along_column);
  __builtin_prefetch(parts.along_row);
  PrefetchFollowing(parts.along_row);
  if (parts.tile != nullptr) {
    __builtin_prefetch(parts.tile);
    PrefetchFollowing(parts.tile);
  }
}

template <typename Pixel>
void TablePrefix(const PrefixParts<Pixel>& parts, uint32_t (&out)[4]) {
  for (int c = 0; c < 4; ++c) out[c] = parts.along_column[c] + parts.along_row[c];
  if (parts.tile == nullptr) return;
  for (int c = 0; c < 4; ++c) out[c] += parts.tile[c];
}

// An axis of a box as up to three runs of pixels of one weight each: its first pixel, those
// between and its last (or on a linear axis the one or two pixels interpolated), bounded by
// points[0] < points[1] < ... < points[count].
struct AxisRuns {
  int count = 0;
  int32_t points[4] = {};
  int64_t weights[3] = {};
};

AxisRuns RunsOf(const SampleAxis& axis) {
  AxisRuns runs;
  const auto add = [&](int32_t begin, int32_t end, int64_t weight) {
    runs.points[runs.count] = begin;
    runs.points[runs.count + 1] = end;
    runs.weights[runs.count] = weight;
    ++runs.count;
  };
  add(axis.first, axis.first + 1, axis.Weight(axis.first));
  if (axis.last > axis.first + 1) add(axis.first + 1, axis.last, kOne);
  if (axis.last > axis.first) add(axis.last, axis.last + 1, axis.Weight(axis.last));
  return runs;
}

// The weighted sums from S at the corners of the runs' rectangles: each rectangle's sums are
// exact differences modulo 2^32, since the caller keeps the whole box's sums below 2^32.
template <typename Int, typename Pixel>
void TableSums(const SummedAreaTable& table, const SampleAxis& ax, const SampleAxis& ay,
               Int (&sum)[4]) {
  const AxisRuns x_runs = RunsOf(ax);
  const AxisRuns y_runs = RunsOf(ay);
  // The parts of every corner are asked for before any is read: far apart in a large table,
  // they would otherwise be waited for one after another.
  PrefixParts<Pixel> parts[4][4];  // by y point, x point
  for (int j = 0; j <= y_runs.count; ++j) {
    for (int i = 0; i <= x_runs.count; ++i) {
      parts[j][i] = PartsOf<Pixel>(table, x_runs.points[i], y_runs.points[j]);
      Prefetch(parts[j][i]);
    }
  }
  uint32_t prefix[4][4][4];  // by y point, x point, channel
  for (int j = 0; j <= y_runs.count; ++j) {
    for (int i = 0; i <= x_runs.count; ++i) TablePrefix(parts[j][i], prefix[j][i]);
  }
  for (int j = 0; j < y_runs.count; ++j) {
    for (int i = 0; i < x_runs.count; ++i) {
      const Int weight = FromSigned<Int>(x_runs.weights[i]) * FromSigned<Int>(y_runs.weights[j]);
      for (int c = 0; c < 4; ++c) {
        const uint32_t rect =
            prefix[j + 1][i + 1][c] - prefix[j + 1][i][c] - prefix[j][i + 1][c] + prefix[j][i][c];
        sum[c] = sum[c] + weight * FromUnsigned<Int>(rect);
      }
    }
  }
}

// The channels of dst from the weighted sums of a box of `total` weight.
template <typename Int, typename Pixel, typename Channel>
void StoreAverage(const Int (&sum)[4], Int total, double inverse_divisor, Pixel* dst) {
  dst->alpha = static_cast<Channel>(RoundedQuotient(sum[0], total, inverse_divisor));
  dst->red = static_cast<Channel>(RoundedQuotient(sum[1], total, inverse_divisor));
  dst->green = static_cast<Channel>(RoundedQuotient(sum[2], total, inverse_divisor));
  dst->blue = static_cast<Channel>(RoundedQuotient(sum[3], total, inverse_divisor));
}

// 2 total_x total_y as a double, whose inverse the rounded quotients start from.
double InverseDivisor(int64_t total_x, int64_t total_y) {
  return 1.0 / (2.0 * static_cast<double>(total_x) * static_cast<double>(total_y));
}

template <typename Int, typename Pixel, typename Channel>
void WeightedAverage(const PF_EffectWorld& src, const SampleAxis& ax, const SampleAxis& ay,
                     const SummedAreaTable* table, Pixel* dst) {
  // Before the sums, so that the division's latency passes while they are taken.
  const double inverse_divisor = InverseDivisor(ax.total, ay.total);
  Int sum[4] = {};
  if (table != nullptr) {
    TableSums<Int, Pixel>(*table, ax, ay, sum);
  } else if (ax.pixels() <= kSmallBoxSide && ay.pixels() <= kSmallBoxSide) {
    SmallDirectSums<Int, Pixel>(src, ax, ay, sum);
  } else {
    DirectSums<Int, Pixel>(src, ax, ay, sum);
  }
  const Int total = FromUnsigned<Int>(static_cast<uint64_t>(ax.total)) *
                    FromUnsigned<Int>(static_cast<uint64_t>(ay.total));
  StoreAverage<Int, Pixel, Channel>(sum, total, inverse_divisor, dst);
}

// Both axes inner: the total weight is below (kSmallBoxSide kOne)^2, so that (2 full + 1) times
// it stays far below 2^63 at either depth and the sums are taken in 64 bits.
template <typename Pixel, typename Channel>
void InnerAverage(const PF_EffectWorld& src, const InnerAxis& ax, const InnerAxis& ay, Pixel* dst) {
  const double inverse_divisor = InverseDivisor(ax.total, ay.total);
  uint64_t sum[4];
  WeighSmallBox<uint64_t, Pixel>(
      src, PixelRect{ax.first, ax.last, ay.first, ay.last},
      BoxShortfalls{ax.first_shortfall, ax.last_shortfall, ay.first_shortfall, ay.last_shortfall},
      sum);
  const auto total = static_cast<uint64_t>(ax.total) * static_cast<uint64_t>(ay.total);
  StoreAverage<uint64_t, Pixel, Channel>(sum, total, inverse_divisor, dst);
}

#if LUMIVANE_HOST_PIXELS_SSE2
// At 8 bits the same in vectors: the channels in 64-bit lanes, alpha and green in one vector, red
// and blue in the other. The shortfalls lie in [0, kOne], the columns' sums below 2^13 and the
// first and last rows' weighted sums below 2^29, so the products of SSE2's 32-bit multiply are
// exact, and every difference is taken in 64 bits; the box's weighted sums lie below 2^52 (400
// pixels of 255, weighed by at most (20 kOne)^2 in all), so they and the rounded quotient's
// dividend and divisor are exact in doubles.
template <>
void InnerAverage<PF_Pixel, uint8_t>(const PF_EffectWorld& src, const InnerAxis& ax,
                                     const InnerAxis& ay, PF_Pixel* dst) {
  // The inverse first, so that its division's latency passes while the sums are taken.
  const double total = static_cast<double>(ax.total) * static_cast<double>(ay.total);
  const __m128d inverse = _mm_set1_pd(1.0 / (2.0 * total));
  const PixelRect rect{ax.first, ax.last, ay.first, ay.last};
  const SmallBoxSums box = small_box8::IsNarrow(src, rect)
                               ? small_box8::SumNarrowSmallBox8(src, rect)
                               : SumSmallBox<PF_Pixel>(src, rect);
  const auto load = [](const uint32_t(&sums)[4]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
  };
  const __m128i x_first = _mm_set1_epi64x(ax.first_shortfall);
  const __m128i x_last = _mm_set1_epi64x(ax.last_shortfall);
  const __m128i y_first = _mm_set1_epi64x(ay.first_shortfall);
  const __m128i y_last = _mm_set1_epi64x(ay.last_shortfall);
  // The 32-bit multiply takes the low half of each 64-bit lane: channels 0 and 2 as they lie,
  // channels 1 and 3 once shifted down.
  const auto weighed = [&](bool odd) {
    const auto lanes = [odd](__m128i v) {
      return odd ? _mm_srli_epi64(v, 32) : _mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1));
    };
    const auto across = [&](const RowSetSums& rows) {
      return _mm_sub_epi64(_mm_sub_epi64(_mm_slli_epi64(lanes(load(rows.rows)), 16),
                                         _mm_mul_epu32(lanes(load(rows.first)), x_first)),
                           _mm_mul_epu32(lanes(load(rows.last)), x_last));
    };
    return _mm_sub_epi64(_mm_sub_epi64(_mm_slli_epi64(across(box.all), 16),
                                       _mm_mul_epu32(across(box.first_row), y_first)),
                         _mm_mul_epu32(across(box.last_row), y_last));
  };
  const auto rounded = [&](__m128i sums) {
    // Below 2^52, a sum's bits in the mantissa of 2^52 make 2^52 + sum exactly.
    const __m128d two52 = _mm_set1_pd(0x1p52);
    const __m128d sum = _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(sums), two52), two52);
    // floor(d / D) for the whole numbers d = 2 sum + total (below 2^50) and D = 2 total (below
    // 2^42): (d + 1/2) / D lies at least 1/(2D), over 2^-43, from every whole number, and
    // (d + 1/2) times the rounded inverse of D, both roundings included, lies within 2^-44 of it
    // (the quotient is below 256), so it truncates to the same whole number.
    const __m128d dividend =
        _mm_add_pd(_mm_add_pd(_mm_add_pd(sum, sum), _mm_set1_pd(total)), _mm_set1_pd(0.5));
    return _mm_cvttpd_epi32(_mm_mul_pd(dividend, inverse));  // in the low two 32-bit lanes
  };
  const __m128i channels = _mm_unpacklo_epi32(rounded(weighed(false)), rounded(weighed(true)));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(channels, channels), channels);
  const auto packed = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(dst, &packed, sizeof packed);  // alpha, red, green, blue
}
#endif

// Both radii zero: the four pixels around the position, weighed (kOne - f, f) on each axis. The
// total weight is kOne^2 = 2^32, so the rounded quotient is a shift: floor((sum + 2^31) / 2^32),
// which is RoundedQuotient's value. A fraction of 0 gives its axis's second pixel no weight, and
// it is then the first pixel again, never one beyond the world.
template <typename Pixel, typename Channel>
void BilinearAverage(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, Pixel* dst) {
  const auto axis = [](PF_Fixed position, int32_t count, int64_t& first, int64_t& second) {
    const int64_t pos = std::clamp<int64_t>(position, 0, int64_t{count - 1} * kOne);
    first = pos / kOne;
    const int64_t fraction = pos % kOne;
    second = first + (fraction != 0 ? 1 : 0);
    return fraction;
  };
  int64_t x0, x1, y0, y1;
  const auto fx = static_cast<uint64_t>(axis(x, src.width, x0, x1));
  const auto fy = static_cast<uint64_t>(axis(y, src.height, y0, y1));
  const Pixel* top = RowOf<Pixel>(src, y0);
  const Pixel* bottom = RowOf<Pixel>(src, y1);
  const auto channels = [](const Pixel& p) {
    return std::array<uint64_t, 4>{p.alpha, p.red, p.green, p.blue};
  };
  const auto a = channels(top[x0]), b = channels(top[x1]);
  const auto c = channels(bottom[x0]), d = channels(bottom[x1]);
  std::array<uint64_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t upper = (kOne - fx) * a[i] + fx * b[i];
    const uint64_t lower = (kOne - fx) * c[i] + fx * d[i];
    out[i] = ((kOne - fy) * upper + fy * lower + (uint64_t{1} << 31)) >> 32;
  }
  dst->alpha = static_cast<Channel>(out[0]);
  dst->red = static_cast<Channel>(out[1]);
  dst->green = static_cast<Channel>(out[2]);
  dst->blue = static_cast<Channel>(out[3]);
}

// Every box but the inner ones: edges at or beyond the world's, large boxes, boxes from the
// summed-area table. Out of line, so that the inner boxes' path keeps a small frame.
template <typename Pixel, typename Channel>
[[gnu::noinline]] void GeneralAverage(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y,
                                      const PF_SampPB& params, int32_t full,
                                      const SampleTables* tables, Pixel* dst) {
  const SampleAxis ax = MakeSampleAxis(x, params.x_radius, src.width);
  const SampleAxis ay = MakeSampleAxis(y, params.y_radius, src.height);
  // The table's sums are exact while the box's lie below 2^32.
  const SummedAreaTable* table = nullptr;
  const int64_t box_pixels = ax.pixels() * ay.pixels();
  if (tables != nullptr && !(ax.linear && ay.linear) && box_pixels >= tables->min_box_pixels &&
      box_pixels <= int64_t{0xFFFFFFFF} / full) {
    table = tables->find(tables->context, src);
  }
  // The sums are taken in 64 bits while (2 full + 1) times the total weight stays below 2^63
  // (radii up to about a hundred pixels); beyond, in 128.
  const Wide total = WideProduct(static_cast<uint64_t>(ax.total), static_cast<uint64_t>(ay.total));
  if (total.hi == 0 &&
      total.lo <= uint64_t{std::numeric_limits<int64_t>::max()} / uint64_t(2 * full + 1)) {
    WeightedAverage<uint64_t, Pixel, Channel>(src, ax, ay, table, dst);
  } else {
    WeightedAverage<Wide, Pixel, Channel>(src, ax, ay, table, dst);
  }
}

template <typename Pixel, typename Channel>
PF_Err AreaSample(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, Pixel* dst, bool deep,
                  int32_t full, const SampleTables* tables) {
  if (params == nullptr || dst == nullptr || params->reserved != 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_EffectWorld* src = params->src;
  if (!WorldUsable(src) || IsDeep(*src) != deep) return PF_Err_BAD_WORLD;
  if (params->x_radius == 0 && params->y_radius == 0) {
    BilinearAverage<Pixel, Channel>(*src, x, y, dst);
    return PF_Err_NONE;
  }
  InnerAxis inner_x, inner_y;
  if (MakeInnerAxis(x, params->x_radius, src->width, inner_x) &&
      MakeInnerAxis(y, params->y_radius, src->height, inner_y) &&
      (tables == nullptr ||
       (int64_t{inner_x.last} - inner_x.first + 1) * (int64_t{inner_y.last} - inner_y.first + 1) <
           tables->min_box_pixels)) {
    InnerAverage<Pixel, Channel>(*src, inner_x, inner_y, dst);
    return PF_Err_NONE;
  }
  GeneralAverage<Pixel, Channel>(*src, x, y, *params, full, tables, dst);
  return PF_Err_NONE;
}

// One row of tile sums: the running sums of the row within each tile, plus the tile sums of the
// row above (none on a tile's top row). At 8 bits the four 16-bit sums of a pixel are added as
// one 64-bit word, since none of them carries into the next.
void AddTileSumsOfRow(const PF_Pixel* row, size_t width, uint16_t* out, const uint16_t* above) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t run = 0;
    for (size_t x = 0; x < width; ++x) {
      if (x % size_t(kTableTile) == 0) run = 0;
      uint32_t pixel;
      std::memcpy(&pixel, &row[x], sizeof pixel);  // alpha, red, green, blue: bytes 0 to 3
      const uint64_t wide = (uint64_t{pixel} & 0xFF) | (uint64_t{pixel} & 0xFF00) << 8 |
                            (uint64_t{pixel} & 0xFF0000) << 16 |
                            (uint64_t{pixel} & 0xFF000000) << 24;
      run += wide;
      uint64_t sums = run;
      if (above != nullptr) {
        uint64_t up;
        std::memcpy(&up, above + x * 4, sizeof up);
        sums += up;
      }
      std::memcpy(out + x * 4, &sums, sizeof sums);
    }
  } else {
    uint16_t run[4] = {};
    for (size_t x = 0; x < width; ++x) {
      if (x % size_t(kTableTile) == 0) std::fill_n(run, 4, uint16_t{0});
      const uint16_t pixel[4] = {row[x].alpha, row[x].red, row[x].green, row[x].blue};
      for (int c = 0; c < 4; ++c) {
        run[c] = uint16_t(run[c] + pixel[c]);
        out[x * 4 + size_t(c)] =
            uint16_t(run[c] + (above != nullptr ? above[x * 4 + size_t(c)] : 0));
      }
    }
  }
}

void AddTileSumsOfRow(const PF_Pixel16* row, size_t width, uint32_t* out, const uint32_t* above) {
  uint32_t run[4] = {};
  for (size_t x = 0; x < width; ++x) {
    if (x % size_t(kTableTile) == 0) std::fill_n(run, 4, 0u);
    const uint32_t pixel[4] = {row[x].alpha, row[x].red, row[x].green, row[x].blue};
    for (int c = 0; c < 4; ++c) {
      run[c] += pixel[c];
      out[x * 4 + size_t(c)] = run[c] + (above != nullptr ? above[x * 4 + size_t(c)] : 0u);
    }
  }
}

// The tile sums of rows [top, bottom): each row's running sums within each tile, plus the tile
// sums of the row above (none on a tile's top row). For each row y the band's sums of whole tiles
// left of each tile column X, down to row y, go into the tile column's entry of row y + 1: what
// FinishTable adds to the column's S at the band's top to make S(X, y + 1). Read there from the
// tile sums instead, they would cost a cache line of the table for every eight bytes.
template <typename Pixel, typename Sum>
void AddTileSums(const SummedAreaTable& table, const PF_EffectWorld& world, Sum* tile_sums,
                 size_t top, size_t bottom) {
  const size_t width = size_t(world.width);
  const size_t height = size_t(table.height);
  const size_t tile = size_t(kTableTile);
  for (size_t y = top; y < bottom; ++y) {
    Sum* const row = &tile_sums[y * width * 4];
    AddTileSumsOfRow(RowOf<Pixel>(world, int64_t(y)), width, row,
                     y % tile == 0 ? nullptr : row - width * 4);
    uint32_t running[4] = {0, 0, 0, 0};
    for (size_t q = 0; q * tile <= width; ++q) {
      if (q > 0) {
        const Sum* const tile_total = &row[(q * tile - 1) * 4];
        for (int c = 0; c < 4; ++c) running[c] += uint32_t(tile_total[c]);
      }
      uint32_t* const out = &table.on_columns[(q * (height + 1) + y + 1) * 4];
      for (int c = 0; c < 4; ++c) out[c] = running[c];
    }
  }
}

// From the tile sums, a band of tile rows at a time: the tile columns' S(X, y) from the sums of
// the tiles to their left, and the next tile row's S(x, Y) from the band's sums to the left of
// each x. Everything is modulo 2^32 but the tile sums, which are exact.
template <typename Sum>
void AddTileColumnsAndRows(const SummedAreaTable& table, const Sum* tile_sums) {
  const size_t width = size_t(table.width);
  const size_t height = size_t(table.height);
  const size_t tile = size_t(kTableTile);
  const auto tile_sum = [&](size_t x, size_t y) { return &tile_sums[(y * width + x) * 4]; };
  const auto on_column = [&](size_t q, size_t y) {
    return &table.on_columns[(q * (height + 1) + y) * 4];
  };
  const auto on_row = [&](size_t r, size_t x) { return &table.on_rows[(r * (width + 1) + x) * 4]; };
  // Nothing lies above row 0 or left of column 0.
  std::fill_n(on_row(0, 0), (width + 1) * 4, 0u);
  for (size_t q = 0; q * tile <= width; ++q) std::fill_n(on_column(q, 0), 4, 0u);
  for (size_t band = 0; band * tile < height; ++band) {
    const size_t top = band * tile;
    const size_t bottom = std::min(top + tile, height);
    // S(X, y) for the band's rows below its top: the tile column's S at the top, and the sums of
    // the band's full tiles to its left, down to row y - 1, which AddTileSums left there.
    for (size_t q = 0; q * tile <= width; ++q) {
      const uint32_t* const at_top = on_column(q, top);
      for (size_t y = top + 1; y <= bottom; ++y) {
        uint32_t* const out = on_column(q, y);
        for (int c = 0; c < 4; ++c) out[c] += at_top[c];
      }
    }
    // Below a full band, the next tile row: S(x, Y) plus the band's sums left of x, each kept
    // less the S of its tile's corner.
    if (bottom - top < tile) break;
    uint32_t full_tiles[4] = {0, 0, 0, 0};
    for (size_t x = 0; x <= width; ++x) {
      if (x > 0 && x % tile == 0) {
        const Sum* const tile_total = tile_sum(x - 1, bottom - 1);
        for (int c = 0; c < 4; ++c) full_tiles[c] += uint32_t(tile_total[c]);
      }
      uint32_t band_sums[4] = {full_tiles[0], full_tiles[1], full_tiles[2], full_tiles[3]};
      if (x % tile != 0) {
        const Sum* const partial = tile_sum(x - 1, bottom - 1);
        for (int c = 0; c < 4; ++c) band_sums[c] += uint32_t(partial[c]);
      }
      const uint32_t* const above = on_row(band, x);
      const uint32_t* const corner_above = on_column(x / tile, top);
      const uint32_t* const corner = on_column(x / tile, bottom);
      uint32_t* const out = on_row(band + 1, x);
      for (int c = 0; c < 4; ++c) {
        out[c] = above[c] + corner_above[c] + band_sums[c] - corner[c];
      }
    }
  }
}

// The parts' sizes in 32-bit words (the 8-bit tile sums in pairs of 16-bit ones).
struct TableWords {
  size_t tile_sums;
  size_t on_columns;
  size_t on_rows;
};

TableWords WordsOf(const PF_EffectWorld& world) {
  const size_t width = size_t(world.width);
  const size_t height = size_t(world.height);
  const size_t tile = size_t(kTableTile);
  return TableWords{width * height * (IsDeep(world) ? 4 : 2), (width / tile + 1) * (height + 1) * 4,
                    (height / tile + 1) * (width + 1) * 4};
}

// The source pixels that each destination pixel of one axis is made from, with exact integer
// weights (held as doubles) and their sum.
struct ResampleAxis {
  std::vector<int32_t> begin;  // taps of destination i: begin[i] .. begin[i + 1] - 1
  std::vector<int32_t> source;
  std::vector<double> weight;
  std::vector<double> total;
};

ResampleAxis MakeResampleAxis(int32_t src_size, int32_t dst_size) {
  ResampleAxis axis;
  axis.begin.reserve(size_t(dst_size) + 1);
  axis.total.reserve(size_t(dst_size));
  const int64_t s = src_size;
  const int64_t d = dst_size;
  for (int64_t i = 0; i < d; ++i) {
    axis.begin.push_back(static_cast<int32_t>(axis.source.size()));
    if (d <= s) {
      // Area average: destination i covers [i * s, (i + 1) * s) and source j covers
      // [j * d, (j + 1) * d), both in units of 1 / d source pixels.
      const int64_t lo = i * s;
      const int64_t hi = (i + 1) * s;
      for (int64_t j = lo / d; j <= (hi - 1) / d; ++j) {
        const int64_t overlap = std::min(hi, (j + 1) * d) - std::max(lo, j * d);
        axis.source.push_back(static_cast<int32_t>(j));
        axis.weight.push_back(static_cast<double>(overlap));
      }
      axis.total.push_back(static_cast<double>(s));
    } else {
      // Linear interpolation at u = ((2i + 1) * s - d) / (2d), clamped to [0, s - 1].
      const int64_t num = (2 * i + 1) * s - d;
      const int64_t den = 2 * d;
      const int64_t j = num <= 0 ? 0 : num / den;
      const int64_t rem = num <= 0 ? 0 : num % den;
      if (j >= s - 1 || rem == 0) {
        axis.source.push_back(static_cast<int32_t>(std::min(j, s - 1)));
        axis.weight.push_back(1.0);
        axis.total.push_back(1.0);
      } else {
        axis.source.push_back(static_cast<int32_t>(j));
        axis.weight.push_back(static_cast<double>(den - rem));
        axis.source.push_back(static_cast<int32_t>(j + 1));
        axis.weight.push_back(static_cast<double>(rem));
        axis.total.push_back(static_cast<double>(den));
      }
    }
  }
  axis.begin.push_back(static_cast<int32_t>(axis.source.size()));
  return axis;
}

template <typename Pixel, typename Channel>
void ResampleRows(const PF_EffectWorld& src, const PF_EffectWorld& dst, const ResampleAxis& ax,
                  const ResampleAxis& ay, int64_t row_begin, int64_t row_end, int32_t full,
                  std::vector<double>& columns) {
  columns.assign(size_t(src.width) * 4, 0.0);
  for (int64_t y = row_begin; y < row_end; ++y) {
    // Vertical pass into one row of per-column sums, then the horizontal pass from it.
    std::fill(columns.begin(), columns.end(), 0.0);
    for (int32_t t = ay.begin[size_t(y)]; t < ay.begin[size_t(y) + 1]; ++t) {
      const double wy = ay.weight[size_t(t)];
      const Pixel* row = RowOf<Pixel>(src, ay.source[size_t(t)]);
      for (int32_t x = 0; x < src.width; ++x) {
        double* c = &columns[size_t(x) * 4];
        c[0] += wy * row[x].alpha;
        c[1] += wy * row[x].red;
        c[2] += wy * row[x].green;
        c[3] += wy * row[x].blue;
      }
    }
    Pixel* out = MutableRowOf<Pixel>(dst, y);
    for (int32_t x = 0; x < dst.width; ++x) {
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (int32_t t = ax.begin[size_t(x)]; t < ax.begin[size_t(x) + 1]; ++t) {
        const double wx = ax.weight[size_t(t)];
        const double* c = &columns[size_t(ax.source[size_t(t)]) * 4];
        for (int k = 0; k < 4; ++k) sum[k] += wx * c[k];
      }
      const double total = ax.total[size_t(x)] * ay.total[size_t(y)];
      out[x].alpha = RoundChannel<Channel>(sum[0] / total, full);
      out[x].red = RoundChannel<Channel>(sum[1] / total, full);
      out[x].green = RoundChannel<Channel>(sum[2] / total, full);
      out[x].blue = RoundChannel<Channel>(sum[3] / total, full);
    }
  }
}

// memcpy with stores that bypass the caches, for copies too large to stay in them: whoever reads
// the copy next, on any core, then finds it in memory rather than in the cache of the core that
// wrote it. StreamFence orders them before the caller's next store.
void StreamBytes(char* dst, const char* src, size_t bytes) {
#if LUMIVANE_HOST_PIXELS_SSE2
  const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
  std::memcpy(dst, src, head);
  size_t done = head;
  for (; done + 64 <= bytes; done += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(src + done);
    auto* to = reinterpret_cast<__m128i*>(dst + done);
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
  std::memcpy(dst + done, src + done, bytes - done);
#else
  std::memcpy(dst, src, bytes);
#endif
}

void StreamFence() {
#if LUMIVANE_HOST_PIXELS_SSE2
  _mm_sfence();
#endif
}

// Worlds of a size and depth, copied row for row: one memcpy for the whole world where both are
// packed alike, blocks of rows spread over the pool for a large world, written past the caches.
// Overlapping worlds (an effect may copy within one allocation) are moved on the calling thread, in
// order.
void CopyRows(const PF_EffectWorld& src, const PF_EffectWorld& dst, ThreadPool* pool, int threads) {
  const size_t row_bytes = size_t(src.width) * size_t(PixelBytes(src));
  const auto* src_begin = static_cast<const char*>(src.data);
  const auto* dst_begin = static_cast<const char*>(dst.data);
  const auto extent = [&](const PF_EffectWorld& world) {
    return size_t(world.rowbytes) * size_t(world.height - 1) + row_bytes;
  };
  const bool overlap = std::less<>()(src_begin, dst_begin + extent(dst)) &&
                       std::less<>()(dst_begin, src_begin + extent(src));
  const bool packed = size_t(src.rowbytes) == row_bytes && size_t(dst.rowbytes) == row_bytes;
  const auto copy_with = [&](auto copy_bytes) {
    return [&, copy_bytes](int64_t begin, int64_t end) {
      if (packed) {
        copy_bytes(MutableRowOf<char>(dst, begin), RowOf<char>(src, begin),
                   size_t(end - begin) * row_bytes);
        return;
      }
      for (int64_t y = begin; y < end; ++y) {
        copy_bytes(MutableRowOf<char>(dst, y), RowOf<char>(src, y), row_bytes);
      }
    };
  };
  const auto copy =
      copy_with([](char* to, const char* from, size_t bytes) { std::memcpy(to, from, bytes); });
  if (overlap) {
    for (int32_t y = 0; y < src.height; ++y) {
      std::memmove(MutableRowOf<char>(dst, y), RowOf<char>(src, y), row_bytes);
    }
    return;
  }
  // Below about a megabyte the threads would cost more than they save.
  constexpr size_t kBytesPerBlock = size_t{1} << 20;
  const size_t total = row_bytes * size_t(src.height);
  if (pool == nullptr || threads == 1 || total < 2 * kBytesPerBlock) {
    copy(0, src.height);
    return;
  }
  const int64_t rows_per_block = std::max<int64_t>(1, int64_t(kBytesPerBlock / row_bytes));
  const int participants = threads <= 0 ? ThreadPool::HardwareThreads() : threads;
  const auto stream = copy_with(&StreamBytes);
  // One fence a block, whether its rows were streamed as one span or row by row.
  pool->ParallelFor(src.height, rows_per_block, participants, [&](int64_t begin, int64_t end) {
    stream(begin, end);
    StreamFence();
  });
}

}  // namespace

PF_Err AreaSample8(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* dst,
                   const SampleTables* tables) {
  return AreaSample<PF_Pixel, uint8_t>(x, y, params, dst, false, kFull8, tables);
}

PF_Err AreaSample16(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* dst,
                    const SampleTables* tables) {
  return AreaSample<PF_Pixel16, uint16_t>(x, y, params, dst, true, kFull16, tables);
}

size_t SummedAreaTableBytes(const PF_EffectWorld& world) {
  const TableWords words = WordsOf(world);
  return (words.tile_sums + words.on_columns + words.on_rows) * sizeof(uint32_t);
}

SummedAreaTable PrepareSummedAreaTable(const PF_EffectWorld& world,
                                       std::unique_ptr<uint8_t[]> memory) {
  SummedAreaTable table;
  table.width = world.width;
  table.height = world.height;
  table.deep = IsDeep(world);
  table.bytes = SummedAreaTableBytes(world);
  table.memory = memory != nullptr ? std::move(memory)
                                   : std::make_unique_for_overwrite<uint8_t[]>(table.bytes);
  // new[] aligns the block for any scalar, and every part is a whole number of 32-bit words.
  const TableWords words = WordsOf(world);
  auto* const base = reinterpret_cast<uint32_t*>(table.memory.get());
  table.on_columns = base + words.tile_sums;
  table.on_rows = table.on_columns + words.on_columns;
  if (table.deep) {
    table.tile_sums16 = base;
  } else {
    table.tile_sums8 = reinterpret_cast<uint16_t*>(base);
  }
  return table;
}

int32_t TableBands(const SummedAreaTable& table) {
  return (table.height + kTableTile - 1) / kTableTile;
}

void AddTableBand(const SummedAreaTable& table, const PF_EffectWorld& world, int32_t band) {
  const size_t top = size_t(band) * size_t(kTableTile);
  const size_t bottom = std::min(top + size_t(kTableTile), size_t(table.height));
  if (table.deep) {
    AddTileSums<PF_Pixel16>(table, world, table.tile_sums16, top, bottom);
  } else {
    AddTileSums<PF_Pixel>(table, world, table.tile_sums8, top, bottom);
  }
}

void FinishTable(const SummedAreaTable& table) {
  if (table.deep) {
    AddTileColumnsAndRows(table, table.tile_sums16);
  } else {
    AddTileColumnsAndRows(table, table.tile_sums8);
  }
}

SummedAreaTable MakeSummedAreaTable(const PF_EffectWorld& world,
                                    std::unique_ptr<uint8_t[]> memory) {
  SummedAreaTable table = PrepareSummedAreaTable(world, std::move(memory));
  for (int32_t band = 0; band < TableBands(table); ++band) AddTableBand(table, world, band);
  FinishTable(table);
  return table;
}

PF_Err CopyWorld(const PF_EffectWorld& src, const PF_EffectWorld& dst, ThreadPool* pool,
                 int threads) {
  if (!WorldUsable(&src) || !WorldUsable(&dst) || IsDeep(src) != IsDeep(dst)) {
    return PF_Err_BAD_WORLD;
  }
  const bool deep = IsDeep(src);
  if (src.width == dst.width && src.height == dst.height) {
    if (src.data == dst.data && src.rowbytes == dst.rowbytes) return PF_Err_NONE;
    CopyRows(src, dst, pool, threads);
    return PF_Err_NONE;
  }
  try {
    const ResampleAxis ax = MakeResampleAxis(src.width, dst.width);
    const ResampleAxis ay = MakeResampleAxis(src.height, dst.height);
    std::atomic<bool> out_of_memory{false};
    const auto body = [&](int64_t begin, int64_t end) {
      try {
        std::vector<double> columns;
        if (deep) {
          ResampleRows<PF_Pixel16, uint16_t>(src, dst, ax, ay, begin, end, kFull16, columns);
        } else {
          ResampleRows<PF_Pixel, uint8_t>(src, dst, ax, ay, begin, end, kFull8, columns);
        }
      } catch (const std::bad_alloc&) {
        out_of_memory.store(true);
      }
    };
    if (pool != nullptr && threads != 1) {
      const int participants = threads <= 0 ? ThreadPool::HardwareThreads() : threads;
      const int64_t chunk = std::max<int64_t>(1, dst.height / (int64_t{participants} * 8));
      pool->ParallelFor(dst.height, chunk, participants, body);
    } else {
      body(0, dst.height);
    }
    return out_of_memory.load() ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

}  // namespace refhost::detail
