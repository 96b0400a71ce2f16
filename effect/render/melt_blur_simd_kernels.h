// The vector kernels of the melt-map blur, as templates over a vector-traits record. Included
// only by melt_blur_simd_sse2.cpp, melt_blur_simd_avx2.cpp and melt_blur_simd_avx512.cpp.
// Everything here is in an anonymous namespace, so each of those units keeps its own copy
// compiled for its own instruction set and the linker can never merge a function compiled for a
// wider set into a narrower path. For the same reason nothing here calls an inline function of
// the standard library.
//
// Both passes blur a strip: kLanes lines side by side, entry e of the strip holding entry e of
// every line in one vector. The columns pass copies kLanes neighbouring columns into the strip;
// the rows pass transposes kLanes rows into it and its outputs back. All lanes of an entry share
// one clamped walk, so every tap is one aligned load for all lanes, and a group of neighbouring
// outputs shares each loaded entry through a sliding window of registers.
//
// Every output is the exact float sum of ClampedTap: centre product first, then the left taps
// from the nearest outward, then the right taps from the nearest outward, each product rounded
// and added in turn, and the first tap on an edge entry adding tails[i] × edge value and ending
// that walk. Runs of entries whose whole window holds one value share one computed sum.
//
// A traits record V provides: Reg; kLanes; kGroup (outputs computed together); kStripVectors
// (strips of columns in one band of the columns pass); Load,
// LoadAligned, Store, StoreAligned, Broadcast(const float*), Set1(float), Zero(); Mul, Add;
// Transpose(Reg*) (kLanes vectors as a square of floats); SameBits(a, b); AllZero(a) (every lane
// +0 or -0).
#ifndef LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H
#define LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_api.h"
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

inline float* AlignTo64Bytes(float* scratch) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch);
  const std::uintptr_t misalignment = address % 64;
  return misalignment == 0 ? scratch : scratch + (64 - misalignment) / sizeof(float);
}

// ---- The strip kernel ------------------------------------------------------------------------

// Outputs y .. y + R - 1 of a strip of entries 0 .. last (one aligned vector each). Each tap is
// one aligned load, multiplied into all lanes at once; R independent sums keep the multiply and
// add units busy through the add latency.
template <class V, int R>
void BlurStripGroup(const float* strip, Index y, Index last, const float* kernel,
                    const float* tails, Index n, typename V::Reg* out) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  const auto entry = [strip](Index e) { return strip + e * kLanes; };

  Reg sum[R];
  const Reg centre = V::Broadcast(kernel);
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) sum[r] = V::Mul(V::LoadAligned(entry(y + r)), centre);

  // Left walk: output y + r takes its tail at step max(y + r, 1); before the group's first tail
  // every step is a plain tap for all outputs.
  {
    const Index plain_steps = MinIndex(n, MaxIndex(y, 1) - 1);
    const float* tap = entry(y);
    Index i = 1;
    for (; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      tap -= kLanes;
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        sum[r] = V::Add(sum[r], V::Mul(weight, V::LoadAligned(tap + r * kLanes)));
      }
    }
    const Index last_step = MinIndex(n, MaxIndex(y + R - 1, 1));
    for (; i <= last_step; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      const Reg tail = V::Broadcast(tails + i);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        const Index end_step = MaxIndex(y + r, 1);
        if (i < end_step) {
          sum[r] = V::Add(sum[r], V::Mul(weight, V::LoadAligned(entry(y + r - i))));
        } else if (i == end_step) {
          sum[r] = V::Add(sum[r], V::Mul(tail, V::LoadAligned(entry(0))));
        }
      }
    }
  }

  // Right walk: output y + r takes its tail at step last - y - r, or 1 at the last entry; the
  // group's last output takes the first tail.
  {
    const Index group_last = y + R - 1;
    const Index plain_steps = MinIndex(n, (group_last < last ? last - group_last : 1) - 1);
    const float* tap = entry(y);
    Index i = 1;
    for (; i <= plain_steps; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      tap += kLanes;
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        sum[r] = V::Add(sum[r], V::Mul(weight, V::LoadAligned(tap + r * kLanes)));
      }
    }
    const Index last_step = MinIndex(n, y < last ? last - y : 1);
    for (; i <= last_step; ++i) {
      const Reg weight = V::Broadcast(kernel + i);
      const Reg tail = V::Broadcast(tails + i);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        const Index end_step = y + r < last ? last - y - r : 1;
        if (i < end_step) {
          sum[r] = V::Add(sum[r], V::Mul(weight, V::LoadAligned(entry(y + r + i))));
        } else if (i == end_step) {
          sum[r] = V::Add(sum[r], V::Mul(tail, V::LoadAligned(entry(last))));
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) out[r] = sum[r];
}

// ---- Runs of equal entries -------------------------------------------------------------------

template <class V>
bool SameEntries(const float* strip, Index a, Index b) {
  return V::SameBits(V::LoadAligned(strip + a * V::kLanes), V::LoadAligned(strip + b * V::kLanes));
}

// Calls on_run(begin, end) for runs [begin, end] of bitwise-equal entries of a strip of count
// entries, in increasing order and without overlap. Every run at least 2 n + 1 long, and every
// run at least n + 1 long that touches an end of the strip, is reported whole; some shorter runs
// may be reported as well. Entries are first compared n apart, so a strip without long runs
// costs about count / n comparisons.
template <class V, class OnRun>
void ForEachLongRun(const float* strip, Index count, Index n, const OnRun& on_run) {
  const Index last = count - 1;
  const auto run_begin = [strip](Index p, Index from) {
    while (p > from && SameEntries<V>(strip, p - 1, p)) --p;
    return p;
  };
  Index from = 0;
  Index probe = 0;
  while (probe <= last - n) {
    if (!SameEntries<V>(strip, probe, probe + n)) {
      probe += n;
      continue;
    }
    Index end = probe;
    while (end < last && SameEntries<V>(strip, end + 1, end)) ++end;
    on_run(run_begin(probe, from), end);
    from = end + 1;
    probe = from;
  }
  // A run that ends the strip may hold no two probes n apart.
  if (from <= last) on_run(run_begin(last, from), last);
}

// ---- One strip -------------------------------------------------------------------------------

// Blurs a strip of count entries and hands the outputs to the sink: Put(e, value) for each
// output entry e computed, Commit(begin, end) once outputs [begin, end) are all put, and
// Fill(begin, end, value) for outputs [begin, end] that all take one value. Outputs equal to
// their input (windows of zeros) are not handed over at all.
template <class V, class Sink>
void BlurStrip(const float* strip, Index count, const PassBuffers& buffers, Sink& sink) {
  using Reg = typename V::Reg;
  constexpr int R = V::kGroup;
  const Index last = count - 1;
  const Index n = buffers.n;

  const auto compute = [&](Index begin, Index end) {
    Reg out[R];
    for (Index y = begin; y < end;) {
      if (count < R) {
        BlurStripGroup<V, 1>(strip, y, last, buffers.kernel, buffers.tails, n, out);
        sink.Put(y, out[0]);
        ++y;
        continue;
      }
      // The last group of a span moves back to end with the span; outputs it computes twice
      // come out the same both times.
      const Index start = MaxIndex(0, MinIndex(y, end - R));
      BlurStripGroup<V, R>(strip, start, last, buffers.kernel, buffers.tails, n, out);
      const Index stop = MinIndex(start + R, end);
      for (Index e = y; e < stop; ++e) sink.Put(e, out[e - start]);
      y = stop;
    }
    if (begin < end) sink.Commit(begin, end);
  };

  Index pending = 0;  // first output not yet computed or skipped
  ForEachLongRun<V>(strip, count, n, [&](Index begin, Index end) {
    // Outputs whose whole clamped window lies in the run.
    const Index uniform_begin = begin == 0 ? 0 : begin + n;
    const Index uniform_end = end == last ? last : end - n;
    if (uniform_end - uniform_begin + 1 < R) return;
    // A window of +0 or -0 sums to exactly that value, since every weight is a finite
    // non-negative float: those outputs are their inputs.
    if (V::AllZero(V::LoadAligned(strip + begin * V::kLanes))) {
      compute(pending, uniform_begin);
      pending = uniform_end + 1;
      return;
    }
    // Only outputs whose walks reach no edge share one sum.
    const Index fill_begin = MaxIndex(uniform_begin, n + 1);
    const Index fill_end = MinIndex(uniform_end, last - n - 1);
    if (fill_end - fill_begin + 1 < 4 * R) return;
    compute(pending, fill_begin);
    Reg value[1];
    BlurStripGroup<V, 1>(strip, fill_begin, last, buffers.kernel, buffers.tails, n, value);
    if (!V::SameBits(value[0], V::LoadAligned(strip + fill_begin * V::kLanes))) {
      sink.Fill(fill_begin, fill_end, value[0]);
    }
    pending = fill_end + 1;
  });
  compute(pending, count);
}

// ---- Rows pass -------------------------------------------------------------------------------

// Rows y0 .. y0 + rows - 1 (rows at most kLanes) of the map: the transposed strip's outputs go to
// a second strip and back into the rows, kLanes entries at a time.
template <class V>
class RowsSink {
 public:
  using Reg = typename V::Reg;
  static constexpr Index kLanes = V::kLanes;

  RowsSink(float* outputs, float* const* rows, Index row_count)
      : outputs_(outputs), rows_(rows), row_count_(row_count) {}

  void Put(Index e, Reg value) { V::StoreAligned(outputs_ + e * kLanes, value); }

  void Commit(Index begin, Index end) {
    Index x = begin;
    for (; x + kLanes <= end; x += kLanes) {
      Reg square[kLanes];
#pragma GCC unroll 16
      for (Index l = 0; l < kLanes; ++l) square[l] = V::LoadAligned(outputs_ + (x + l) * kLanes);
      V::Transpose(square);
      for (Index l = 0; l < row_count_; ++l) V::Store(rows_[l] + x, square[l]);
    }
    for (; x < end; ++x) {
      for (Index l = 0; l < row_count_; ++l) rows_[l][x] = outputs_[x * kLanes + l];
    }
  }

  void Fill(Index begin, Index end, Reg value) {
    alignas(64) float lanes[kLanes];
    V::StoreAligned(lanes, value);
    for (Index l = 0; l < row_count_; ++l) {
      const Reg fill = V::Set1(lanes[l]);
      float* const row = rows_[l];
      Index x = begin;
      for (; x + kLanes - 1 <= end; x += kLanes) V::Store(row + x, fill);
      for (; x <= end; ++x) row[x] = lanes[l];
    }
  }

 private:
  float* outputs_;
  float* const* rows_;
  Index row_count_;
};

// Rows 1 .. repeated - 1 held the bits of row 0, which is blurred already: each takes row 0's
// outputs wherever they differ from its own inputs. Row 1 keeps the inputs they all shared
// until it is the last to be written. The spans where they differ are found once and kept in
// the scratch, free again once row 0 is written: it holds 32 floats per entry of a row, and
// there is at most one span (4 floats) per entry.
template <class V>
void CopyFirstRowOutputs(char* base, Index rowbytes, Index width, Index repeated, float* scratch) {
  struct Span {
    Index begin;
    Index end;
  };
  constexpr Index kLanes = V::kLanes;
  const auto row = [base, rowbytes](Index y) {
    return reinterpret_cast<float*>(base + y * rowbytes);
  };
  const float* const outputs = row(0);
  const float* const inputs = row(1);
  auto* const spans = reinterpret_cast<unsigned char*>(scratch);
  Index span_count = 0;
  Span last{-1, -1};
  const auto differs = [&](Index begin, Index end) {
    if (last.end == begin) {
      last.end = end;
    } else {
      if (last.end >= 0)
        std::memcpy(spans + span_count++ * Index(sizeof(Span)), &last, sizeof last);
      last = Span{begin, end};
    }
  };
  Index x = 0;
  for (; x + kLanes <= width; x += kLanes) {
    if (!V::SameBits(V::Load(outputs + x), V::Load(inputs + x))) differs(x, x + kLanes);
  }
  for (; x < width; ++x) {
    if (std::memcmp(outputs + x, inputs + x, sizeof(float)) != 0) differs(x, x + 1);
  }
  if (last.end >= 0) std::memcpy(spans + span_count++ * Index(sizeof(Span)), &last, sizeof last);

  for (Index y = repeated - 1; y >= 1; --y) {
    float* const target = row(y);
    for (Index i = 0; i < span_count; ++i) {
      Span span;
      std::memcpy(&span, spans + i * Index(sizeof(Span)), sizeof span);
      std::memcpy(target + span.begin, outputs + span.begin,
                  std::size_t(span.end - span.begin) * sizeof(float));
    }
  }
}

// Has the source build map rows first .. first + count - 1 in place.
inline void BuildRows(const MapRowSource& source, char* base, Index rowbytes, Index first,
                      Index count) {
  source.build(source.context, int32_t(first), int32_t(count),
               reinterpret_cast<float*>(base + first * rowbytes), rowbytes);
}

// Builds rows from the top while they hold the bits of the first, each compared with it while
// both are in the cache. Returns their count (the first row that differs, which is built too,
// or the height).
inline Index BuildRowsRepeatingTheFirst(const MapRowSource& source, char* base, Index rowbytes,
                                        Index width, Index height) {
  BuildRows(source, base, rowbytes, 0, 1);
  for (Index y = 1; y < height; ++y) {
    BuildRows(source, base, rowbytes, y, 1);
    if (std::memcmp(base + y * rowbytes, base, std::size_t(width) * sizeof(float)) != 0) return y;
  }
  return height;
}

template <class V>
int32_t BlurRows(const PassBuffers& buffers, PF_EffectWorld* map) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  static_assert(kLanes <= Index(kMaxStripLanes), "the scratch is sized for kMaxStripLanes lanes");
  const Index width = map->width;
  const Index height = map->height;
  float* const strip = AlignTo64Bytes(buffers.scratch);
  float* const outputs = strip + width * kLanes;
  char* const base = static_cast<char*>(map->data);
  const MapRowSource* const source = buffers.source;
  // Rows that repeat the first give its outputs: it is blurred alone, and they copy them.
  Index repeated = MinIndex(height, MaxIndex(1, Index(buffers.repeated_rows)));
  // With a source, rows 0 .. built - 1 hold their values, and each group is built as it is
  // reached.
  Index built = height;
  if (source != nullptr) {
    repeated = BuildRowsRepeatingTheFirst(*source, base, Index(map->rowbytes), width, height);
    built = MinIndex(height, repeated + 1);
  }
  for (Index y0 = 0; y0 < height;) {
    const bool first_of_repeats = y0 == 0 && repeated > 1;
    const Index row_count = first_of_repeats ? 1 : MinIndex(kLanes, height - y0);
    if (y0 + row_count > built) {
      BuildRows(*source, base, Index(map->rowbytes), built, y0 + row_count - built);
      built = y0 + row_count;
    }
    float* rows[kLanes] = {};
    for (Index l = 0; l < row_count; ++l) {
      rows[l] = reinterpret_cast<float*>(base + (y0 + l) * Index(map->rowbytes));
    }
    // Lanes past the map's last row hold zeros: blurred but never stored.
    Index x = 0;
    for (; x + kLanes <= width; x += kLanes) {
      Reg square[kLanes];
#pragma GCC unroll 16
      for (Index l = 0; l < kLanes; ++l) {
        square[l] = l < row_count ? V::Load(rows[l] + x) : V::Zero();
      }
      V::Transpose(square);
#pragma GCC unroll 16
      for (Index l = 0; l < kLanes; ++l) V::StoreAligned(strip + (x + l) * kLanes, square[l]);
    }
    for (; x < width; ++x) {
      for (Index l = 0; l < kLanes; ++l) strip[x * kLanes + l] = l < row_count ? rows[l][x] : 0.0f;
    }
    RowsSink<V> sink(outputs, rows, row_count);
    BlurStrip<V>(strip, width, buffers, sink);
    if (first_of_repeats) {
      CopyFirstRowOutputs<V>(base, Index(map->rowbytes), width, repeated, strip);
    }
    y0 += first_of_repeats ? repeated : row_count;
  }
  return int32_t(repeated);
}

// ---- Columns pass ----------------------------------------------------------------------------

// Each of the kStripVectors strips of a band of columns: outputs go to the strip's own output
// strip, and changed[y] has a bit for each strip that changed row y.
template <class V>
class ColumnsSink {
 public:
  using Reg = typename V::Reg;

  ColumnsSink(float* outputs, uint32_t* changed, uint32_t strip_bit)
      : outputs_(outputs), changed_(changed), strip_bit_(strip_bit) {}

  void Put(Index y, Reg value) {
    V::StoreAligned(outputs_ + y * V::kLanes, value);
    if (changed_ != nullptr) changed_[y] |= strip_bit_;
  }
  void Commit(Index, Index) {}
  void Fill(Index begin, Index end, Reg value) {
    for (Index y = begin; y <= end; ++y) Put(y, value);
  }

 private:
  float* outputs_;
  uint32_t* changed_;
  uint32_t strip_bit_;
};

// Rows ahead whose band pieces the columns pass asks for while it copies or writes a row.
constexpr Index kPrefetchRows = 4;

inline void PrefetchPiece(const float* piece, Index columns, bool for_writing) {
  constexpr Index kFloatsPerLine = 16;
  for (Index c = 0; c < columns; c += kFloatsPerLine) {
    if (for_writing) {
      __builtin_prefetch(piece + c, 1);
    } else {
      __builtin_prefetch(piece + c, 0);
    }
  }
}

// Whether every row's piece of the band [x0, x0 + columns) holds the bits of the first row's,
// given that the rows above `from` repeat it across the whole map.
inline bool RowsRepeatInBand(const float* first, Index stride, Index x0, Index columns, Index from,
                             Index height) {
  const float* const top = first + x0;
  for (Index y = from; y < height; ++y) {
    if (std::memcmp(top + y * stride, top, std::size_t(columns) * sizeof(float)) != 0) return false;
  }
  return true;
}

// A band whose rows all repeat the first: each column is one value v all the way down, so an
// output depends only on how near it lies to the top or the bottom. The outputs of a strip of
// 2n + 3 entries of v, blurred as any strip is, stand for all of them: entries 0 .. n for the
// top rows 0 .. n (their right walks end before the short strip's last entry), entries
// n + 2 .. 2n + 2 for the bottom rows last - n .. last, and entry n + 1, whose walks reach
// neither end, for every row between. The map is read once and written only where an output
// differs from v.
template <class V>
void BlurRepeatedRowsBand(const PassBuffers& buffers, float* first, Index stride, Index x0,
                          Index columns, Index height, float* short_strip, float* outputs) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  const Index n = buffers.n;
  const Index count = 2 * n + 3;
  const Index last = height - 1;
  for (Index s = 0; s * kLanes < columns; ++s) {
    const Index lanes = MinIndex(kLanes, columns - s * kLanes);
    float* const top = first + x0 + s * kLanes;
    alignas(64) float values[kLanes] = {};
    std::memcpy(values, top, std::size_t(lanes) * sizeof(float));
    const Reg value = V::LoadAligned(values);
    // A window of +0 or -0 sums to exactly that value: these outputs are their inputs.
    if (V::AllZero(value)) continue;
    // Outputs the strip does not hand over equal their inputs.
    for (Index e = 0; e < count; ++e) {
      V::StoreAligned(short_strip + e * kLanes, value);
      V::StoreAligned(outputs + e * kLanes, value);
    }
    ColumnsSink<V> sink(outputs, nullptr, 0);
    BlurStrip<V>(short_strip, count, buffers, sink);
    const auto changed = [&](Index e) {
      return !V::SameBits(V::LoadAligned(outputs + e * kLanes), value);
    };
    const auto store = [&](Index y, Index e) {
      std::memcpy(top + y * stride, outputs + e * kLanes, std::size_t(lanes) * sizeof(float));
    };
    for (Index y = 0; y <= n; ++y) {
      if (changed(y)) store(y, y);
    }
    if (changed(n + 1)) {
      for (Index y = n + 1; y < last - n; ++y) store(y, n + 1);
    }
    for (Index y = last - n; y <= last; ++y) {
      const Index e = count - 1 - (last - y);
      if (changed(e)) store(y, e);
    }
  }
}

// The map is read and written a band of kStripVectors × kLanes columns at a time, each row's
// piece of the band in one visit: a band of one strip would touch every row's page once per
// kLanes columns.
template <class V>
void BlurColumns(const PassBuffers& buffers, PF_EffectWorld* map) {
  using Reg = typename V::Reg;
  constexpr Index kLanes = V::kLanes;
  constexpr Index kStrips = V::kStripVectors;
  static_assert(kLanes * kStrips <= Index(kMaxBandColumns), "the scratch is sized for the band");
  static_assert(kStrips <= 32, "one bit per strip in a 32-bit mask");
  const Index width = map->width;
  const Index height = map->height;
  // Float steps down a column, as the scalar pass takes them.
  const Index stride = Index(map->rowbytes >> 2);
  float* const first = static_cast<float*>(map->data);
  float* const strips = AlignTo64Bytes(buffers.scratch);
  float* const outputs = strips + kStrips * kLanes * height;
  uint32_t* const changed = reinterpret_cast<uint32_t*>(outputs + kStrips * kLanes * height);
  const auto strip = [height](float* band, Index s) { return band + s * height * kLanes; };

  // Bands whose rows all repeat the first (a map that changes only across, as a straight
  // vertical edge) take a shortcut; it needs 2 n + 3 rows.
  const bool shortcut = height >= 2 * Index(buffers.n) + 3;
  for (Index x0 = 0; x0 < width; x0 += kStrips * kLanes) {
    const Index columns = MinIndex(kStrips * kLanes, width - x0);
    if (shortcut &&
        RowsRepeatInBand(first, stride, x0, columns, Index(buffers.repeated_rows), height)) {
      BlurRepeatedRowsBand<V>(buffers, first, stride, x0, columns, height, strips, outputs);
      continue;
    }
    const Index strip_count = (columns + kLanes - 1) / kLanes;
    // The band's last strip may be partial: its lanes past the map hold zeros, blurred but
    // never stored.
    const Index last_strip_columns = columns - (strip_count - 1) * kLanes;
    for (Index y = 0; y < height; ++y) {
      const float* const source = first + x0 + y * stride;
      // Rows of the band lie a row apart in memory, too far for the processor to fetch ahead.
      if (y + kPrefetchRows < height)
        PrefetchPiece(source + kPrefetchRows * stride, columns, false);
      for (Index s = 0; s + 1 < strip_count; ++s) {
        V::StoreAligned(strip(strips, s) + y * kLanes, V::Load(source + s * kLanes));
      }
      float* const piece = strip(strips, strip_count - 1) + y * kLanes;
      if (last_strip_columns == kLanes) {
        V::StoreAligned(piece, V::Load(source + (strip_count - 1) * kLanes));
      } else {
        V::StoreAligned(piece, V::Zero());
        std::memcpy(piece, source + (strip_count - 1) * kLanes,
                    std::size_t(last_strip_columns) * sizeof(float));
      }
      changed[y] = 0;
    }
    for (Index s = 0; s < strip_count; ++s) {
      ColumnsSink<V> sink(strip(outputs, s), changed, uint32_t(1) << s);
      BlurStrip<V>(strip(strips, s), height, buffers, sink);
    }
    for (Index y = 0; y < height; ++y) {
      if (y + kPrefetchRows < height && changed[y + kPrefetchRows] != 0) {
        PrefetchPiece(first + x0 + (y + kPrefetchRows) * stride, columns, true);
      }
      if (changed[y] == 0) continue;
      float* const target = first + x0 + y * stride;
      for (Index s = 0; s < strip_count; ++s) {
        if ((changed[y] & (uint32_t(1) << s)) == 0) continue;
        const Reg value = V::LoadAligned(strip(outputs, s) + y * kLanes);
        if (s + 1 < strip_count || last_strip_columns == kLanes) {
          V::Store(target + s * kLanes, value);
        } else {
          alignas(64) float lanes[kLanes];
          V::StoreAligned(lanes, value);
          std::memcpy(target + s * kLanes, lanes, std::size_t(last_strip_columns) * sizeof(float));
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumivane::blur_simd

#endif  // LUMIVANE_RENDER_MELT_BLUR_SIMD_KERNELS_H
