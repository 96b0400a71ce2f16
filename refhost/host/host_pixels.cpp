#include "host_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "host_thread_pool.h"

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

// The weights of one axis of an area sample: the pixels first..last and each one's weight.
struct SampleAxis {
  int32_t count = 1;  // pixels on this axis
  int32_t first = 0;
  int32_t last = 0;
  bool linear = true;
  int64_t frac = 0;    // linear: weight of `last` out of kOne
  int64_t box_lo = 0;  // box: [box_lo, box_hi] in 16.16
  int64_t box_hi = 0;
  double total = 1.0;  // sum of all weights

  double Weight(int32_t i) const {
    if (linear) {
      if (first == last) return static_cast<double>(kOne);
      return static_cast<double>(i == first ? kOne - frac : frac);
    }
    // Pixel i covers [i - 0.5, i + 0.5); the edge pixels also stand for everything beyond them.
    const int64_t pixel_lo = i == 0 ? box_lo : int64_t{i} * kOne - kHalf;
    const int64_t pixel_hi = i == count - 1 ? box_hi : int64_t{i} * kOne + kHalf;
    const int64_t lo = std::max(box_lo, pixel_lo);
    const int64_t hi = std::min(box_hi, pixel_hi);
    return hi > lo ? static_cast<double>(hi - lo) : 0.0;
  }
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
    axis.total = static_cast<double>(kOne);
    return axis;
  }
  axis.linear = false;
  axis.box_lo = pos - r;
  axis.box_hi = pos + r;
  axis.first =
      static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(axis.box_lo + kHalf, kOne), 0, count - 1));
  axis.last =
      static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(axis.box_hi + kHalf, kOne), 0, count - 1));
  axis.total = static_cast<double>(2 * r);
  return axis;
}

template <typename Pixel, typename Channel>
PF_Err AreaSample(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, Pixel* dst, bool deep,
                  int32_t full) {
  if (params == nullptr || dst == nullptr || params->reserved != 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_EffectWorld* src = params->src;
  if (!WorldUsable(src) || IsDeep(*src) != deep) return PF_Err_BAD_WORLD;
  const SampleAxis ax = MakeSampleAxis(x, params->x_radius, src->width);
  const SampleAxis ay = MakeSampleAxis(y, params->y_radius, src->height);
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  for (int32_t j = ay.first; j <= ay.last; ++j) {
    const double wy = ay.Weight(j);
    if (wy == 0.0) continue;
    const Pixel* row = RowOf<Pixel>(*src, j);
    double row_sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t i = ax.first; i <= ax.last; ++i) {
      const double wx = ax.Weight(i);
      if (wx == 0.0) continue;
      const Pixel& p = row[i];
      row_sum[0] += wx * p.alpha;
      row_sum[1] += wx * p.red;
      row_sum[2] += wx * p.green;
      row_sum[3] += wx * p.blue;
    }
    for (int c = 0; c < 4; ++c) sum[c] += wy * row_sum[c];
  }
  const double total = ax.total * ay.total;
  dst->alpha = RoundChannel<Channel>(sum[0] / total, full);
  dst->red = RoundChannel<Channel>(sum[1] / total, full);
  dst->green = RoundChannel<Channel>(sum[2] / total, full);
  dst->blue = RoundChannel<Channel>(sum[3] / total, full);
  return PF_Err_NONE;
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

// Worlds of a size and depth, copied row for row: one memcpy for the whole world where both are
// packed alike, blocks of rows spread over the pool for a large world. Overlapping worlds (an
// effect may copy within one allocation) are moved on the calling thread, in order.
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
  const auto copy = [&](int64_t begin, int64_t end) {
    if (packed) {
      std::memcpy(MutableRowOf<char>(dst, begin), RowOf<char>(src, begin),
                  size_t(end - begin) * row_bytes);
      return;
    }
    for (int64_t y = begin; y < end; ++y) {
      std::memcpy(MutableRowOf<char>(dst, y), RowOf<char>(src, y), row_bytes);
    }
  };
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
  pool->ParallelFor(src.height, rows_per_block, participants, copy);
}

}  // namespace

bool WorldUsable(const PF_EffectWorld* world) {
  if (world == nullptr || world->data == nullptr || world->width < 1 || world->height < 1) {
    return false;
  }
  const int64_t pixel_bytes = PixelBytes(*world);
  if (world->rowbytes < int64_t{world->width} * pixel_bytes) return false;
  if (world->rowbytes % pixel_bytes != 0) return false;
  return int64_t{world->rowbytes} * world->height <= std::numeric_limits<int32_t>::max();
}

PF_Err AreaSample8(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* dst) {
  return AreaSample<PF_Pixel, uint8_t>(x, y, params, dst, false, kFull8);
}

PF_Err AreaSample16(PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* dst) {
  return AreaSample<PF_Pixel16, uint16_t>(x, y, params, dst, true, kFull16);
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
