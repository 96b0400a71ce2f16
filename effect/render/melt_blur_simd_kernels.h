// The vector kernels of the melt-map blur, as templates over a vector-traits record. Included
// only by melt_blur_simd_sse2.cpp and melt_blur_simd_avx2.cpp. Everything here is in an anonymous
// namespace, so each of those units keeps its own copy compiled for its own instruction set and
// the linker can never merge an AVX2-compiled function into the baseline path. For the same
// reason nothing here calls an inline function of the standard library.
//
// Every output is the exact float sum of ClampedTap: centre product first, then the left taps
// from the nearest outward, then the right taps from the nearest outward, each product rounded
// and added in turn, and the first tap on an edge entry adding tails[i] × edge value and ending
// that walk. Lanes whose walk has ended keep their sum through a select, never by adding zero,
// which would turn a sum of -0 into +0.
//
// A traits record V provides:
//   Reg; kLanes; kRowGroup (vectors per rows-pass group); kStripColumns, kStripRows (columns per
//   strip and output rows per columns-pass group);
//   Load, LoadAligned, Store, Broadcast(const float*), Set1(float), Iota() (0, 1, 2, ...);
//   Mul, Add, Sub, Max; Equal, LessEqual (float compares giving lane masks);
//   Select(mask, a, b) (a where mask is set, else b);
//   MismatchMask(const float*, uint32_t bits) (bit l set where lane l's bits differ);
//   SameBits(a, b), AllZero(a) (every lane +0 or -0).
#ifndef LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H
#define LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_api.h"
#include "render/melt_blur.h"
#include "render/melt_blur_simd.h"

namespace lumivane::blur_simd {
namespace {

using Index = std::ptrdiff_t;

inline Index MinIndex(Index a, Index b) {
  return a < b ? a : b;
}
inline Index MaxIndex(Index a, Index b) {
  return a > b ? a : b;
}

inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// +0 or -0: a window of either gives back exactly that value, since every weight is a finite
// non-negative float.
inline bool IsZero(float value) {
  return (Bits(value) & 0x7fffffffu) == 0;
}

inline float* AlignTo64Bytes(float* scratch) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch);
  const std::uintptr_t misalignment = address % 64;
  return misalignment == 0 ? scratch : scratch + (64 - misalignment) / sizeof(float);
}

// ---- Runs of equal entries -------------------------------------------------------------------

// Calls on_run(begin, end) for runs [begin, end] of bitwise-equal entries of a line of count
// entries, in increasing order and without overlap. Every run at least 2 n + 1 long, and every
// run at least n + 1 long that touches an end of the line, is reported whole; some shorter runs
// may be reported as well. Entries are first compared n apart, so a line without long runs costs
// about count / n comparisons. Runs provides Equal(a, b), RunEnd(p, last) (the last entry of p's
// run, at most last) and RunBegin(p, from) (the first entry of p's run, at least from).
template <class Runs, class OnRun>
void ForEachLongRun(const Runs& runs, Index count, Index n, const OnRun& on_run) {
  const Index last = count - 1;
  Index from = 0;
  Index probe = 0;
  while (probe <= last - n) {
    if (!runs.Equal(probe, probe + n)) {
      probe += n;
      continue;
    }
    const Index begin = runs.RunBegin(probe, from);
    const Index end = runs.RunEnd(probe, last);
    on_run(begin, end);
    from = end + 1;
    probe = from;
  }
  // A run that ends the line may hold no two probes n apart.
  if (from <= last) on_run(runs.RunBegin(last, from), last);
}

// Splits one line (a row, or a strip's column) into spans the kernel computes, spans whose
// output equals the input (windows of zeros) and spans filled with one value (windows of one
// value whose walks never reach an edge). Line provides:
//   Kernel(begin, end): computes and stores outputs [begin, end);
//   ZeroRun(p): whether the run holding p has only zeros;
//   Fill(begin, end): computes output begin and stores it over [begin, end];
//   kGroup: outputs the kernel computes together, below which splitting a span costs more than
//   computing it.
template <class Line>
void BlurLine(Line& line, const typename Line::RunsType& runs, Index count, Index n) {
  const Index last = count - 1;
  Index pending = 0;  // first output not yet given to the kernel or skipped
  ForEachLongRun(runs, count, n, [&](Index begin, Index end) {
    // Outputs whose whole clamped window lies in the run.
    const Index uniform_begin = begin == 0 ? 0 : begin + n;
    const Index uniform_end = end == last ? last : end - n;
    if (uniform_end - uniform_begin + 1 < Line::kGroup) return;
    if (line.ZeroRun(begin)) {
      line.Kernel(pending, uniform_begin);
      pending = uniform_end + 1;
      return;
    }
    // Only outputs whose walks end no tap at an edge share one sum.
    const Index fill_begin = MaxIndex(uniform_begin, n + 1);
    const Index fill_end = MinIndex(uniform_end, last - n - 1);
    if (fill_end - fill_begin + 1 < 3 * Line::kGroup) return;
    line.Kernel(pending, fill_begin);
    line.Fill(fill_begin, fill_end);
    pending = fill_end + 1;
  });
  line.Kernel(pending, count);
}

// ---- Rows pass -------------------------------------------------------------------------------

// Outputs start .. start + G L - 1 of a line, one vector of L neighbouring outputs per group
// member. line[-kRowPadFloats .. last + kRowPadFloats] must be readable, with line[-1] equal to
// line[0] and line[last + 1] equal to line[last]; lanes past last come out as garbage.
template <class V, int G>
void BlurRowGroup(const float* line, Index start, Index last, const float* kernel,
                  const float* tails, Index n, typename V::Reg* out) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  constexpr Index kWidth = G * kLanes;
  static_assert(kWidth <= Index(kRowPadFloats), "a group must fit in the line's padding");

  Reg sum[G];
  const Reg centre = V::Broadcast(kernel);
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g) sum[g] = V::Mul(V::Load(line + start + g * kLanes), centre);

  // Left walk. Lane x takes its tail at step max(x, 1); every step before the group's first
  // tail is a plain tap in all lanes, and after the last lane's tail nothing is left to add.
  {
    const Index plain_steps = MinIndex(n, MaxIndex(start, 1) - 1);
    const float* tap = line + start;
    for (Index i = 1; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      --tap;
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        sum[g] = V::Add(sum[g], V::Mul(weight, V::Load(tap + g * kLanes)));
      }
    }
    const Index last_step = MinIndex(n, MaxIndex(start + kWidth - 1, 1));
    if (plain_steps < last_step) {
      // The step at which each lane ends, as small exact floats: past n + 1 no lane ends.
      Reg end_step[G];
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        const float first = static_cast<float>(MinIndex(start + g * kLanes, n + 1));
        end_step[g] = V::Max(V::Add(V::Set1(first), V::Iota()), V::Set1(1.0f));
      }
      for (Index i = plain_steps + 1; i <= last_step; ++i) {
        const Reg step = V::Set1(static_cast<float>(i));
        const Reg weight = V::Broadcast(kernel + i);
        const Reg tail = V::Broadcast(tails + i);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
          // At its end step the lane reads line[0] (line[-1] for x = 0, a copy of it).
          const Reg at_edge = V::Equal(step, end_step[g]);
          const Reg walking = V::LessEqual(step, end_step[g]);
          const Reg product =
              V::Mul(V::Select(at_edge, tail, weight), V::Load(line + start + g * kLanes - i));
          sum[g] = V::Select(walking, V::Add(sum[g], product), sum[g]);
        }
      }
    }
  }

  // Right walk. Lane x takes its tail at step last - x, or 1 for x = last (and for the garbage
  // lanes past it); the group's last lane ends first.
  {
    const Index group_last = start + kWidth - 1;
    const Index first_end = group_last < last ? last - group_last : 1;
    const Index plain_steps = MinIndex(n, first_end - 1);
    const float* tap = line + start;
    for (Index i = 1; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      ++tap;
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        sum[g] = V::Add(sum[g], V::Mul(weight, V::Load(tap + g * kLanes)));
      }
    }
    const Index last_step = MinIndex(n, start < last ? last - start : 1);
    if (plain_steps < last_step) {
      Reg end_step[G];
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        const float first = static_cast<float>(MinIndex(last - (start + g * kLanes), n + kLanes));
        end_step[g] = V::Max(V::Sub(V::Set1(first), V::Iota()), V::Set1(1.0f));
      }
      for (Index i = plain_steps + 1; i <= last_step; ++i) {
        const Reg step = V::Set1(static_cast<float>(i));
        const Reg weight = V::Broadcast(kernel + i);
        const Reg tail = V::Broadcast(tails + i);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
          const Reg at_edge = V::Equal(step, end_step[g]);
          const Reg walking = V::LessEqual(step, end_step[g]);
          const Reg product =
              V::Mul(V::Select(at_edge, tail, weight), V::Load(line + start + g * kLanes + i));
          sum[g] = V::Select(walking, V::Add(sum[g], product), sum[g]);
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g) out[g] = sum[g];
}

// Runs of one row, compared a vector at a time.
template <class V>
struct RowRuns {
  const float* line;

  bool Equal(Index a, Index b) const { return Bits(line[a]) == Bits(line[b]); }

  Index RunEnd(Index p, Index last) const {
    const uint32_t bits = Bits(line[p]);
    Index x = p + 1;
    for (; x + V::kLanes - 1 <= last; x += V::kLanes) {
      const unsigned mismatch = V::MismatchMask(line + x, bits);
      if (mismatch != 0) return x + __builtin_ctz(mismatch) - 1;
    }
    for (; x <= last; ++x) {
      if (Bits(line[x]) != bits) return x - 1;
    }
    return last;
  }

  Index RunBegin(Index p, Index from) const {
    const uint32_t bits = Bits(line[p]);
    Index x = p - V::kLanes;
    for (; x >= from; x -= V::kLanes) {
      const unsigned mismatch = V::MismatchMask(line + x, bits);
      if (mismatch != 0) return x + (31 - __builtin_clz(mismatch)) + 1;
    }
    for (x = x + V::kLanes - 1; x >= from; --x) {
      if (Bits(line[x]) != bits) return x + 1;
    }
    return from;
  }
};

template <class V>
class RowBlur {
 public:
  using RunsType = RowRuns<V>;
  static constexpr Index kGroup = V::kRowGroup * V::kLanes;

  RowBlur(const float* line, Index count, const PassBuffers& buffers)
      : line_(line), count_(count), buffers_(buffers) {}

  void set_row(float* row) { row_ = row; }

  void Kernel(Index begin, Index end) const {
    using Reg = typename V::Reg;
    constexpr Index kLanes = V::kLanes;
    Reg out[V::kRowGroup];
    for (Index x = begin; x < end;) {
      // The last group of a span moves back so that it ends with the span; outputs it computes
      // twice come out the same both times.
      const Index start = MaxIndex(0, MinIndex(x, end - kGroup));
      BlurRowGroup<V, V::kRowGroup>(line_, start, count_ - 1, buffers_.kernel, buffers_.tails,
                                    buffers_.n, out);
      const Index stop = MinIndex(start + kGroup, end);
      for (int g = 0; g < V::kRowGroup; ++g) {
        const Index lane0 = start + g * kLanes;
        if (lane0 >= x && lane0 + kLanes <= stop) {
          V::Store(row_ + lane0, out[g]);
        } else if (lane0 + kLanes > x && lane0 < stop) {
          float lanes[kLanes];
          V::Store(lanes, out[g]);
          const Index first = MaxIndex(lane0, x);
          const Index count = MinIndex(lane0 + kLanes, stop) - first;
          std::memcpy(row_ + first, lanes + (first - lane0), std::size_t(count) * sizeof(float));
        }
      }
      x = stop;
    }
  }

  bool ZeroRun(Index p) const { return IsZero(line_[p]); }

  void Fill(Index begin, Index end) const {
    const float value = ClampedTap(static_cast<int32_t>(begin), static_cast<int32_t>(count_), line_,
                                   buffers_.kernel, buffers_.tails, buffers_.n);
    // Unchanged by the blur: nothing to write.
    if (Bits(value) == Bits(line_[begin])) return;
    const typename V::Reg fill = V::Set1(value);
    Index x = begin;
    for (; x + V::kLanes - 1 <= end; x += V::kLanes) V::Store(row_ + x, fill);
    for (; x <= end; ++x) row_[x] = value;
  }

 private:
  const float* line_;
  Index count_;
  const PassBuffers& buffers_;
  float* row_ = nullptr;
};

template <class V>
void BlurRows(const PassBuffers& buffers, PF_EffectWorld* map) {
  float* const line = AlignTo64Bytes(buffers.scratch) + kRowPadFloats;
  const Index width = map->width;
  const Index height = map->height;
  const Index last = width - 1;
  char* const base = static_cast<char*>(map->data);
  RowBlur<V> blur(line, width, buffers);
  const RowRuns<V> runs{line};
  for (Index y = 0; y < height; ++y) {
    float* const row = reinterpret_cast<float*>(base + y * Index(map->rowbytes));
    std::memcpy(line, row, std::size_t(width) * sizeof(float));
    // Edge copies on both sides: the first tap past each edge reads one.
    const typename V::Reg left = V::Set1(line[0]);
    const typename V::Reg right = V::Set1(line[last]);
    for (Index i = 0; i < Index(kRowPadFloats); i += V::kLanes) {
      V::Store(line - Index(kRowPadFloats) + i, left);
      V::Store(line + width + i, right);
    }
    blur.set_row(row);
    BlurLine(blur, runs, width, buffers.n);
  }
}

// ---- Columns pass ----------------------------------------------------------------------------

// Output rows y .. y + R - 1 of a strip (rows of V::kStripColumns floats, 64-byte aligned, rows 0
// to last). All lanes of a row share one walk, so a strip row is a tap for every lane at once.
template <class V, int R>
void BlurStripRows(const float* strip, Index y, Index last, const float* kernel, const float* tails,
                   Index n, typename V::Reg (*out)[V::kStripColumns / V::kLanes]) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  constexpr Index kColumns = V::kStripColumns;
  constexpr int P = int(kColumns / kLanes);
  const auto row = [strip](Index r) { return strip + r * kColumns; };

  Reg sum[R][P];
  // The strip rows of the taps in flight: window[r] is the row that output row y + r reads at
  // the current step, so each step loads one new row for the whole group.
  Reg window[R][P];
  const Reg centre = V::Broadcast(kernel);
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      window[r][p] = V::LoadAligned(row(y + r) + p * kLanes);
      sum[r][p] = V::Mul(window[r][p], centre);
    }
  }

  // Left walk: output row y + r takes its tail at step max(y + r, 1).
  {
    const Index plain_steps = MinIndex(n, MaxIndex(y, 1) - 1);
    for (Index i = 1; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
#pragma GCC unroll 16
      for (int r = R - 1; r > 0; --r) {
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) window[r][p] = window[r - 1][p];
      }
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) window[0][p] = V::LoadAligned(row(y - i) + p * kLanes);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) sum[r][p] = V::Add(sum[r][p], V::Mul(weight, window[r][p]));
      }
    }
    const Index last_step = MinIndex(n, MaxIndex(y + R - 1, 1));
    for (Index i = plain_steps + 1; i <= last_step; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      const Reg tail = V::Broadcast(tails + i);
      for (int r = 0; r < R; ++r) {
        const Index end_step = MaxIndex(y + r, 1);
        if (i > end_step) continue;
        const bool at_edge = i == end_step;
        const float* tap = at_edge ? row(0) : row(y + r - i);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          sum[r][p] =
              V::Add(sum[r][p], V::Mul(at_edge ? tail : weight, V::LoadAligned(tap + p * kLanes)));
        }
      }
    }
  }

  // Right walk: output row y + r takes its tail at step last - y - r, or 1 at the last row.
  {
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) window[r][p] = V::LoadAligned(row(y + r) + p * kLanes);
    }
    const Index group_last = y + R - 1;
    const Index first_end = group_last < last ? last - group_last : 1;
    const Index plain_steps = MinIndex(n, first_end - 1);
    for (Index i = 1; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
#pragma GCC unroll 16
      for (int r = 0; r < R - 1; ++r) {
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) window[r][p] = window[r + 1][p];
      }
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        window[R - 1][p] = V::LoadAligned(row(group_last + i) + p * kLanes);
      }
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) sum[r][p] = V::Add(sum[r][p], V::Mul(weight, window[r][p]));
      }
    }
    const Index last_step = MinIndex(n, y < last ? last - y : 1);
    for (Index i = plain_steps + 1; i <= last_step; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      const Reg tail = V::Broadcast(tails + i);
      for (int r = 0; r < R; ++r) {
        const Index end_step = y + r < last ? last - y - r : 1;
        if (i > end_step) continue;
        const bool at_edge = i == end_step;
        const float* tap = at_edge ? row(last) : row(y + r + i);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          sum[r][p] =
              V::Add(sum[r][p], V::Mul(at_edge ? tail : weight, V::LoadAligned(tap + p * kLanes)));
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) out[r][p] = sum[r][p];
  }
}

// Runs of a strip: entries are whole strip rows, equal when every lane's bits are.
template <class V>
struct StripRuns {
  static constexpr int P = int(V::kStripColumns / V::kLanes);
  const float* strip;

  const float* Row(Index y) const { return strip + y * Index(V::kStripColumns); }

  bool Equal(Index a, Index b) const {
    bool same = true;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      same = same && V::SameBits(V::LoadAligned(Row(a) + p * V::kLanes),
                                 V::LoadAligned(Row(b) + p * V::kLanes));
    }
    return same;
  }
  Index RunEnd(Index p, Index last) const {
    Index y = p;
    while (y < last && Equal(y + 1, p)) ++y;
    return y;
  }
  Index RunBegin(Index p, Index from) const {
    Index y = p;
    while (y > from && Equal(y - 1, p)) --y;
    return y;
  }
};

template <class V>
class StripBlur {
 public:
  using Reg = typename V::Reg;
  using RunsType = StripRuns<V>;
  static constexpr int P = int(V::kStripColumns / V::kLanes);
  static constexpr Index kGroup = V::kStripRows;

  StripBlur(const float* strip, Index height, float* first, Index stride,
            const PassBuffers& buffers)
      : strip_(strip), height_(height), first_(first), stride_(stride), buffers_(buffers) {}

  void set_columns(Index x, Index columns) {
    x_ = x;
    columns_ = columns;
  }

  void Kernel(Index begin, Index end) const {
    constexpr int R = V::kStripRows;
    Reg out[R][P];
    for (Index y = begin; y < end;) {
      if (height_ < R) {
        BlurStripRows<V, 1>(strip_, y, height_ - 1, buffers_.kernel, buffers_.tails, buffers_.n,
                            out);
        Store(y, out[0]);
        ++y;
        continue;
      }
      const Index start = MaxIndex(0, MinIndex(y, end - R));
      BlurStripRows<V, R>(strip_, start, height_ - 1, buffers_.kernel, buffers_.tails, buffers_.n,
                          out);
      const Index stop = MinIndex(start + R, end);
      for (Index r = y - start; start + r < stop; ++r) Store(start + r, out[r]);
      y = stop;
    }
  }

  bool ZeroRun(Index p) const {
    bool zero = true;
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) zero = zero && V::AllZero(V::LoadAligned(Row(p) + q * V::kLanes));
    return zero;
  }

  void Fill(Index begin, Index end) const {
    Reg value[1][P];
    BlurStripRows<V, 1>(strip_, begin, height_ - 1, buffers_.kernel, buffers_.tails, buffers_.n,
                        value);
    bool unchanged = true;
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) {
      unchanged = unchanged && V::SameBits(value[0][q], V::LoadAligned(Row(begin) + q * V::kLanes));
    }
    if (unchanged) return;
    for (Index y = begin; y <= end; ++y) Store(y, value[0]);
  }

 private:
  const float* Row(Index y) const {
    return strip_ + y * Index(V::kStripColumns);
  }

  // Writes output row y of the strip's columns into the map.
  void Store(Index y, const Reg* values) const {
    float* const target = first_ + x_ + y * stride_;
    if (columns_ == Index(V::kStripColumns)) {
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) V::Store(target + q * V::kLanes, values[q]);
    } else {
      alignas(64) float lanes[V::kStripColumns];
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) V::Store(lanes + q * V::kLanes, values[q]);
      std::memcpy(target, lanes, std::size_t(columns_) * sizeof(float));
    }
  }

  const float* strip_;
  Index height_;
  float* first_;
  Index stride_;
  const PassBuffers& buffers_;
  Index x_ = 0;
  Index columns_ = 0;
};

template <class V>
void BlurColumns(const PassBuffers& buffers, PF_EffectWorld* map) {
  constexpr Index kColumns = V::kStripColumns;
  static_assert(kColumns <= Index(blur_simd::kStripColumns), "the scratch holds 16 columns");
  static_assert(kColumns % V::kLanes == 0, "a strip row is whole vectors");
  float* const strip = AlignTo64Bytes(buffers.scratch);
  const Index width = map->width;
  const Index height = map->height;
  // Float steps down a column, as the scalar pass takes them.
  const Index stride = Index(map->rowbytes >> 2);
  float* const first = static_cast<float*>(map->data);
  StripBlur<V> blur(strip, height, first, stride, buffers);
  const StripRuns<V> runs{strip};
  for (Index x = 0; x < width; x += kColumns) {
    const Index columns = MinIndex(kColumns, width - x);
    for (Index y = 0; y < height; ++y) {
      float* const strip_row = strip + y * kColumns;
      std::memcpy(strip_row, first + x + y * stride, std::size_t(columns) * sizeof(float));
      // Lanes past the map's last column hold zeros, never stored; they keep runs comparable.
      if (columns < kColumns) {
        std::memset(strip_row + columns, 0, std::size_t(kColumns - columns) * sizeof(float));
      }
    }
    blur.set_columns(x, columns);
    BlurLine(blur, runs, height, buffers.n);
  }
}

}  // namespace
}  // namespace lumivane::blur_simd

#endif  // LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H
