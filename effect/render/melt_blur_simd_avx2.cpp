// The melt-map blur on 256-bit AVX2 vectors. This unit alone is compiled with -mavx2 (and never
// with FMA); melt_blur.cpp calls it only on processors that report AVX2.
#include <immintrin.h>

#include <cstdint>

#include "render/melt_blur_simd_kernels.h"

#if !defined(__AVX2__)
#error "melt_blur_simd_avx2.cpp must be compiled with -mavx2"
#endif
#if defined(__FMA__)
#error "melt_blur_simd_avx2.cpp must not be compiled with FMA: the blur's sums are exact products"
#endif

namespace lumivane::blur_simd {
namespace {

struct Avx2Floats {
  using Reg = __m256;
  static constexpr Index kLanes = 8;
  static constexpr int kRowGroup = 6;
  // Two vectors per strip row and three output rows: six sums and six window registers fit
  // in the sixteen ymm registers.
  static constexpr int kStripColumns = 16;
  static constexpr int kStripRows = 3;

  static Reg Load(const float* p) { return _mm256_loadu_ps(p); }
  static Reg LoadAligned(const float* p) { return _mm256_load_ps(p); }
  static void Store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
  static Reg Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static Reg Set1(float v) { return _mm256_set1_ps(v); }
  static Reg Iota() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
  static Reg Mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
  static Reg Max(Reg a, Reg b) { return _mm256_max_ps(a, b); }
  static Reg Equal(Reg a, Reg b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static Reg LessEqual(Reg a, Reg b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static Reg Select(Reg mask, Reg a, Reg b) { return _mm256_blendv_ps(b, a, mask); }
  static unsigned MismatchMask(const float* p, uint32_t bits) {
    const __m256i values = _mm256_castps_si256(_mm256_loadu_ps(p));
    const __m256i same = _mm256_cmpeq_epi32(values, _mm256_set1_epi32(static_cast<int>(bits)));
    return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & 0xFFu;
  }
  static bool SameBits(Reg a, Reg b) {
    const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
    return _mm256_movemask_epi8(same) == -1;
  }
  static bool AllZero(Reg a) {
    const __m256i magnitude =
        _mm256_and_si256(_mm256_castps_si256(a), _mm256_set1_epi32(0x7fffffff));
    return _mm256_testz_si256(magnitude, magnitude) != 0;
  }
};

}  // namespace

void BlurRowsAvx2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurRows<Avx2Floats>(buffers, map);
}

void BlurColumnsAvx2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurColumns<Avx2Floats>(buffers, map);
}

}  // namespace lumivane::blur_simd
