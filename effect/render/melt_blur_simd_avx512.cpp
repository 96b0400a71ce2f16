// The melt-map blur on 512-bit AVX-512 vectors. This unit alone is compiled with -mavx512f;
// melt_blur.cpp calls it only on processors (and systems) that report AVX-512F. The compiler may
// not contract a product and a sum into one fused operation here either: the build turns
// contraction off, and this unit uses only separate multiplies and adds.

// GCC 12's AVX-512 header gives the shuffles an undefined source operand by a self-initialised
// variable, which its own -Wuninitialized then reports; the pragma covers the header's lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "render/melt_blur_simd_kernels.h"

#if !defined(__AVX512F__)
#error "melt_blur_simd_avx512.cpp must be compiled with -mavx512f"
#endif

namespace lumivane::blur_simd {
namespace {

struct Avx512Floats {
  using Reg = __m512;
  static constexpr Index kLanes = 16;
  // Eight sums cover the add latency with both units busy, as on the narrower paths; the
  // thirty-two registers leave room to spare.
  static constexpr int kGroup = 8;
  static constexpr int kStripVectors = 16;

  static Reg Load(const float* p) { return _mm512_loadu_ps(p); }
  static Reg LoadAligned(const float* p) { return _mm512_load_ps(p); }
  static void Store(float* p, Reg v) { _mm512_storeu_ps(p, v); }
  static void StoreAligned(float* p, Reg v) { _mm512_store_ps(p, v); }
  static Reg Broadcast(const float* p) { return _mm512_set1_ps(*p); }
  static Reg Set1(float v) { return _mm512_set1_ps(v); }
  static Reg Zero() { return _mm512_setzero_ps(); }
  static Reg Mul(Reg a, Reg b) { return _mm512_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm512_add_ps(a, b); }

  // Sixteen rows of sixteen: 4 x 4 squares inside each 128-bit quarter first, then the quarters
  // moved across the rows.
  static void Transpose(Reg* square) {
    Reg pairs[16];
    for (int g = 0; g < 8; ++g) {
      pairs[2 * g] = _mm512_unpacklo_ps(square[2 * g], square[2 * g + 1]);
      pairs[2 * g + 1] = _mm512_unpackhi_ps(square[2 * g], square[2 * g + 1]);
    }
    // quads[4 g + j], quarter k: entry 4 k + j of rows 4 g .. 4 g + 3.
    Reg quads[16];
    for (int g = 0; g < 4; ++g) {
      const Reg* const p = pairs + 4 * g;
      quads[4 * g + 0] = _mm512_shuffle_ps(p[0], p[2], 0x44);
      quads[4 * g + 1] = _mm512_shuffle_ps(p[0], p[2], 0xEE);
      quads[4 * g + 2] = _mm512_shuffle_ps(p[1], p[3], 0x44);
      quads[4 * g + 3] = _mm512_shuffle_ps(p[1], p[3], 0xEE);
    }
    // Row 4 k + j takes quarter k of quads[j], quads[4 + j], quads[8 + j] and quads[12 + j].
    for (int j = 0; j < 4; ++j) {
      const Reg low01 = _mm512_shuffle_f32x4(quads[j], quads[4 + j], 0x44);
      const Reg high01 = _mm512_shuffle_f32x4(quads[j], quads[4 + j], 0xEE);
      const Reg low23 = _mm512_shuffle_f32x4(quads[8 + j], quads[12 + j], 0x44);
      const Reg high23 = _mm512_shuffle_f32x4(quads[8 + j], quads[12 + j], 0xEE);
      square[j] = _mm512_shuffle_f32x4(low01, low23, 0x88);
      square[4 + j] = _mm512_shuffle_f32x4(low01, low23, 0xDD);
      square[8 + j] = _mm512_shuffle_f32x4(high01, high23, 0x88);
      square[12 + j] = _mm512_shuffle_f32x4(high01, high23, 0xDD);
    }
  }

  static bool SameBits(Reg a, Reg b) {
    return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(b)) == 0xFFFF;
  }
  static bool AllZero(Reg a) {
    return _mm512_test_epi32_mask(_mm512_castps_si512(a), _mm512_set1_epi32(0x7fffffff)) == 0;
  }
};

}  // namespace

int32_t BlurRowsAvx512(const PassBuffers& buffers, PF_EffectWorld* map) {
  return BlurRows<Avx512Floats>(buffers, map);
}

void BlurColumnsAvx512(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurColumns<Avx512Floats>(buffers, map);
}

}  // namespace lumivane::blur_simd
