// The vector passes of the melt-map blur, one set per instruction set, each in its own
// translation unit. melt_blur.cpp owns the scratch buffers and chooses the set at run time; the
// passes here only fill them and write the map. Every output is bit-identical to ClampedTap.
//
// This header holds declarations and constants only, no inline code: it is included by units
// compiled for AVX2 and AVX-512, and an inline function emitted there could be picked by the
// linker for callers that run on machines without them.
#ifndef LUMIVANE_RENDER_MELT_BLUR_SIMD_H
#define LUMIVANE_RENDER_MELT_BLUR_SIMD_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"
#include "render/melt_blur.h"

namespace lumivane::blur_simd {

// Lines blurred side by side, one per vector lane: rows transposed into a strip by the rows
// pass, neighbouring columns by the columns pass. At most sixteen (AVX-512).
inline constexpr std::size_t kMaxStripLanes = 16;
// Columns the columns pass reads and writes in one visit to each map row.
inline constexpr std::size_t kMaxBandColumns = 256;
// Buffers from GlobalAlloc are only 16-byte aligned; this much slack lets a pass align its
// scratch to 64 bytes.
inline constexpr std::size_t kAlignSlackFloats = 16;

// What a pass gets from its caller: the kernel and tails of BuildFalloffKernel for n taps, a
// zero-filled scratch buffer of RowsScratchFloats(width) or ColumnsScratchFloats(height) floats,
// and how many rows from the top are known to hold the bits of the first (at least 1). The rows
// pass blurs such rows once; the columns pass needs the exact count (the first row that differs,
// or the height) to know how far the rows of each band repeat. The map has positive sizes and
// non-null data. A rows pass given a source builds the map's rows itself, each group just before
// it blurs them, while they are in the cache, and finds the exact count of repeating rows as it
// builds them (repeated_rows is then not read).
struct PassBuffers {
  const float* kernel;
  const float* tails;
  int32_t n;
  float* scratch;
  int32_t repeated_rows;
  const MapRowSource* source = nullptr;
};

std::size_t RowsScratchFloats(int32_t width);
std::size_t ColumnsScratchFloats(int32_t height);

// The rows passes return the count of rows from the top that hold the bits of the first: the
// one they found when given a source, else the one they were given (at least 1).
int32_t BlurRowsSse2(const PassBuffers& buffers, PF_EffectWorld* map);
void BlurColumnsSse2(const PassBuffers& buffers, PF_EffectWorld* map);
int32_t BlurRowsAvx2(const PassBuffers& buffers, PF_EffectWorld* map);
void BlurColumnsAvx2(const PassBuffers& buffers, PF_EffectWorld* map);
int32_t BlurRowsAvx512(const PassBuffers& buffers, PF_EffectWorld* map);
void BlurColumnsAvx512(const PassBuffers& buffers, PF_EffectWorld* map);

}  // namespace lumivane::blur_simd

#endif  // LUMIVANE_RENDER_MELT_BLUR_SIMD_H
