// The benchmark families of lumivane_bench, each registered with the ratios it contributes to
// the summary.
#ifndef LUMIVANE_BENCH_BENCH_REGISTRY_H
#define LUMIVANE_BENCH_BENCH_REGISTRY_H

#include <string>

#include "summary.h"

namespace lumivane::bench {

struct BenchOptions {
  int repetitions = 5;  // medians of this many runs
  bool scalar = true;   // include the scalar reference blur (seconds per 4K pass)
};

// The name of the peak loop's benchmark, for ratios against it.
std::string PeakName(bool avx2);

void RegisterBlurBenchmarks(SummaryReporter& summary, const BenchOptions& options);
// Whole renders, the per-pixel function, the host's iterate and sequences, through the
// reference host; only in builds that have it.
void RegisterRenderBenchmarks(SummaryReporter& summary, const BenchOptions& options);

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_BENCH_REGISTRY_H
