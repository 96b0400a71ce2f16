// The melt-map blur on 128-bit SSE2 vectors: the baseline of every x86-64 processor.
#include <emmintrin.h>

#include <cstdint>

#include "render/melt_blur_simd_kernels.h"

namespace lumivane::blur_simd {
namespace {

struct Sse2Floats {
  using Reg = __m128;
  static constexpr Index kLanes = 4;
  static constexpr int kRowGroup = 6;
  // Two vectors per strip row and three output rows: six sums and six window registers fit
  // in the sixteen xmm registers.
  static constexpr int kStripColumns = 8;
  static constexpr int kStripRows = 3;

  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static Reg LoadAligned(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, Reg v) { _mm_storeu_ps(p, v); }
  static Reg Broadcast(const float* p) { return _mm_load1_ps(p); }
  static Reg Set1(float v) { return _mm_set1_ps(v); }
  static Reg Iota() { return _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); }
  static Reg Mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm_sub_ps(a, b); }
  static Reg Max(Reg a, Reg b) { return _mm_max_ps(a, b); }
  static Reg Equal(Reg a, Reg b) { return _mm_cmpeq_ps(a, b); }
  static Reg LessEqual(Reg a, Reg b) { return _mm_cmple_ps(a, b); }
  static Reg Select(Reg mask, Reg a, Reg b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }
  static unsigned MismatchMask(const float* p, uint32_t bits) {
    const __m128i values = _mm_castps_si128(_mm_loadu_ps(p));
    const __m128i same = _mm_cmpeq_epi32(values, _mm_set1_epi32(static_cast<int>(bits)));
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xFu;
  }
  static bool SameBits(Reg a, Reg b) {
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
  static bool AllZero(Reg a) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(a), _mm_set1_epi32(0x7fffffff));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(magnitude, _mm_setzero_si128())) == 0xFFFF;
  }
};

}  // namespace

void BlurRowsSse2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurRows<Sse2Floats>(buffers, map);
}

void BlurColumnsSse2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurColumns<Sse2Floats>(buffers, map);
}

}  // namespace lumivane::blur_simd
