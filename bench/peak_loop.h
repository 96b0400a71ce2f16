// A register-only multiply+add loop: the blur's own instruction mix (an independent product
// added to a running sum) with nothing to load, so its rate is the core's ceiling for the blur.
#ifndef LUMIVANE_BENCH_PEAK_LOOP_H
#define LUMIVANE_BENCH_PEAK_LOOP_H

#include <cstdint>

namespace lumivane::bench {

// Each round is kPeakStreams independent (product, sum) pairs per vector lane.
inline constexpr int64_t kPeakStreams = 8;

// Runs the loop for the given rounds and returns a value that depends on every sum, so that
// none of the work can be dropped. The AVX2 and AVX-512 loops may only be called where the
// processor has them.
float RunPeakLoopSse2(int64_t rounds);
float RunPeakLoopAvx2(int64_t rounds);
float RunPeakLoopAvx512(int64_t rounds);

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_PEAK_LOOP_H
