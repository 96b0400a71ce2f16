// The peak loop on 512-bit AVX-512 vectors, compiled with -mavx512f alone and no contraction.
// This unit includes no library header with inline code, so nothing compiled here can stand in
// for code elsewhere.
#include <immintrin.h>

#include "peak_loop.h"

namespace lumivane::bench {

// Eight sums (more than the adds in flight that the add latency needs), each fed by its own
// product of one of four inputs and one of two weights, so that no two sums or products are the
// same and the compiler can merge none: the AVX2 loop's mix, on vectors twice as wide.
float RunPeakLoopAvx512(int64_t rounds) {
  const __m512 weight0 = _mm512_set1_ps(0.5f);
  const __m512 weight1 = _mm512_set1_ps(0.25f);
  __m512 x0 = _mm512_set1_ps(1e-3f), x1 = _mm512_set1_ps(2e-3f);
  __m512 x2 = _mm512_set1_ps(3e-3f), x3 = _mm512_set1_ps(4e-3f);
  __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  for (int64_t round = 0; round < rounds; ++round) {
    // The compiler must assume the inputs changed, so every product is computed again.
    __asm__ volatile("" : "+x"(x0), "+x"(x1), "+x"(x2), "+x"(x3));
    s0 = _mm512_add_ps(s0, _mm512_mul_ps(x0, weight0));
    s1 = _mm512_add_ps(s1, _mm512_mul_ps(x1, weight0));
    s2 = _mm512_add_ps(s2, _mm512_mul_ps(x2, weight0));
    s3 = _mm512_add_ps(s3, _mm512_mul_ps(x3, weight0));
    s4 = _mm512_add_ps(s4, _mm512_mul_ps(x0, weight1));
    s5 = _mm512_add_ps(s5, _mm512_mul_ps(x1, weight1));
    s6 = _mm512_add_ps(s6, _mm512_mul_ps(x2, weight1));
    s7 = _mm512_add_ps(s7, _mm512_mul_ps(x3, weight1));
  }
  const __m512 total = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)),
                                     _mm512_add_ps(_mm512_add_ps(s4, s5), _mm512_add_ps(s6, s7)));
  return _mm512_cvtss_f32(total);
}

}  // namespace lumivane::bench
