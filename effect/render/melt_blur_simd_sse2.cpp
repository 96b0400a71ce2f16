// The melt-map blur on 128-bit SSE2 vectors: the baseline of every x86-64 processor.
#include <emmintrin.h>

#include "render/melt_blur_simd_kernels.h"

namespace lumivane::blur_simd {
namespace {

struct Sse2Floats {
  using Reg = __m128;
  static constexpr Index kLanes = 4;
  // Eight sums cover the add latency with the multiply and add units both busy, and leave
  // registers for the weight and the products in flight.
  static constexpr int kGroup = 8;
  static constexpr int kStripVectors = 32;

  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static Reg LoadAligned(const float* p) { return _mm_load_ps(p); }
  static void Store(float* p, Reg v) { _mm_storeu_ps(p, v); }
  static void StoreAligned(float* p, Reg v) { _mm_store_ps(p, v); }
  static Reg Broadcast(const float* p) { return _mm_load1_ps(p); }
  static Reg Set1(float v) { return _mm_set1_ps(v); }
  static Reg Zero() { return _mm_setzero_ps(); }
  static Reg Mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }

  static void Transpose(Reg* square) {
    const Reg low01 = _mm_unpacklo_ps(square[0], square[1]);
    const Reg low23 = _mm_unpacklo_ps(square[2], square[3]);
    const Reg high01 = _mm_unpackhi_ps(square[0], square[1]);
    const Reg high23 = _mm_unpackhi_ps(square[2], square[3]);
    square[0] = _mm_movelh_ps(low01, low23);
    square[1] = _mm_movehl_ps(low23, low01);
    square[2] = _mm_movelh_ps(high01, high23);
    square[3] = _mm_movehl_ps(high23, high01);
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

int32_t BlurRowsSse2(const PassBuffers& buffers, PF_EffectWorld* map) {
  return BlurRows<Sse2Floats>(buffers, map);
}

void BlurColumnsSse2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurColumns<Sse2Floats>(buffers, map);
}

}  // namespace lumivane::blur_simd
