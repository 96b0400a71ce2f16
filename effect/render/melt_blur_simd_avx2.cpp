// The melt-map blur on 256-bit AVX2 vectors. This unit alone is compiled with -mavx2 (and never
// with FMA); melt_blur.cpp calls it only on processors that report AVX2.
#include <immintrin.h>

#include "render/melt_blur_simd_kernels.h"

#if !defined(__AVX2__)
#error "melt_blur_simd_avx2.cpp must be compiled with -mavx2"
#endif
#if defined(__FMA__)
#error "melt_blur_simd_avx2.cpp must not be compiled with FMA: the blur rounds every product"
#endif

namespace lumivane::blur_simd {
namespace {

// The 256-bit operations with which the BlurRows and BlurColumns templates are instantiated; it
// holds no state. Being in an unnamed namespace, it gives those instantiations internal linkage,
// so the linker cannot merge their AVX2 code with another unit's.
struct Avx2Floats {
  using Reg = __m256;
  static constexpr Index kLanes = 8;
  // Eight sums cover the add latency with the multiply and add units both busy, and leave
  // registers for the weight and the products in flight.
  static constexpr int kGroup = 8;
  static constexpr int kStripVectors = 32;

  static Reg Load(const float* p) { return _mm256_loadu_ps(p); }
  // Faults unless p is a multiple of 32 bytes, which the 16-byte alignment of GlobalAlloc does not
  // guarantee by itself.
  static Reg LoadAligned(const float* p) { return _mm256_load_ps(p); }
  static void Store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
  static void StoreAligned(float* p, Reg v) { _mm256_store_ps(p, v); }
  static Reg Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static Reg Set1(float v) { return _mm256_set1_ps(v); }
  static Reg Zero() { return _mm256_setzero_ps(); }
  // Product and sum stay separate so that each rounds on its own, as in ClampedTap; a fused
  // multiply-add would round once and could change the last bit.
  static Reg Mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }

  // Turns eight rows a to h into columns, in place. Unpack and shuffle work within each 128-bit
  // half, so column0 holds a0 b0 c0 d0 | a4 b4 c4 d4, and column4 the same entries of rows e to h.
  static void Transpose(Reg* square) {
    const Reg low01 = _mm256_unpacklo_ps(square[0], square[1]);
    const Reg high01 = _mm256_unpackhi_ps(square[0], square[1]);
    const Reg low23 = _mm256_unpacklo_ps(square[2], square[3]);
    const Reg high23 = _mm256_unpackhi_ps(square[2], square[3]);
    const Reg low45 = _mm256_unpacklo_ps(square[4], square[5]);
    const Reg high45 = _mm256_unpackhi_ps(square[4], square[5]);
    const Reg low67 = _mm256_unpacklo_ps(square[6], square[7]);
    const Reg high67 = _mm256_unpackhi_ps(square[6], square[7]);
    const Reg column0 = _mm256_shuffle_ps(low01, low23, 0x44);
    const Reg column1 = _mm256_shuffle_ps(low01, low23, 0xEE);
    const Reg column2 = _mm256_shuffle_ps(high01, high23, 0x44);
    const Reg column3 = _mm256_shuffle_ps(high01, high23, 0xEE);
    const Reg column4 = _mm256_shuffle_ps(low45, low67, 0x44);
    const Reg column5 = _mm256_shuffle_ps(low45, low67, 0xEE);
    const Reg column6 = _mm256_shuffle_ps(high45, high67, 0x44);
    const Reg column7 = _mm256_shuffle_ps(high45, high67, 0xEE);
    // 0x20 joins the two low halves, giving a0 to h0; 0x31 joins the high halves, giving a4 to h4.
    square[0] = _mm256_permute2f128_ps(column0, column4, 0x20);
    square[1] = _mm256_permute2f128_ps(column1, column5, 0x20);
    square[2] = _mm256_permute2f128_ps(column2, column6, 0x20);
    square[3] = _mm256_permute2f128_ps(column3, column7, 0x20);
    square[4] = _mm256_permute2f128_ps(column0, column4, 0x31);
    square[5] = _mm256_permute2f128_ps(column1, column5, 0x31);
    square[6] = _mm256_permute2f128_ps(column2, column6, 0x31);
    square[7] = _mm256_permute2f128_ps(column3, column7, 0x31);
  }

  // Compared as integers, 0.0 and -0.0 differ and identical NaN patterns match, the reverse of a
  // float comparison. The mask has one bit per byte, so 32 set bits read as -1.
  static bool SameBits(Reg a, Reg b) {
    const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
    return _mm256_movemask_epi8(same) == -1;
  }
  // The sign bits are masked off, so -0.0 counts as zero, while a denormal or NaN does not.
  static bool AllZero(Reg a) {
    const __m256i magnitude =
        _mm256_and_si256(_mm256_castps_si256(a), _mm256_set1_epi32(0x7fffffff));
    return _mm256_testz_si256(magnitude, magnitude) != 0;
  }
};

}  // namespace

// When the map is built from a source, BlurPass records the returned count for the columns pass,
// which needs it exact.
int32_t BlurRowsAvx2(const PassBuffers& buffers, PF_EffectWorld* map) {
  return BlurRows<Avx2Floats>(buffers, map);
}

void BlurColumnsAvx2(const PassBuffers& buffers, PF_EffectWorld* map) {
  BlurColumns<Avx2Floats>(buffers, map);
}

}  // namespace lumivane::blur_simd
