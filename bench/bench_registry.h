// The benchmark families of lumivane_bench, each registered with the ratios it contributes to
// the summary.
#ifndef LUMIVANE_BENCH_BENCH_REGISTRY_H
#define LUMIVANE_BENCH_BENCH_REGISTRY_H

#include <cstdint>
#include <string>
#include <utility>

#include "render/melt_blur.h"
#include "summary.h"

namespace lumivane::bench {

struct BenchOptions {
  int repetitions = 5;  // medians of this many runs
  bool scalar = true;   // include the scalar reference blur (seconds per 4K pass)
};

// The name of the peak loop's benchmark on a vector width (kSse2, kAvx2 or kAvx512), for ratios
// against it.
std::string PeakName(BlurPath width);

// The frame sizes of the render benchmarks.
struct BenchFrame {
  const char* name;
  int32_t width;
  int32_t height;
};
inline constexpr BenchFrame k1080p = {"1080p", 1920, 1080};
inline constexpr BenchFrame k4k = {"4k", 3840, 2160};

// The cores the host's pool uses.
int Cores();
// A single-threaded copy of a frame's host pixels (bits 8 or 16), and the peak loop on this many
// threads (render_bench.cpp): the floors and ceilings other families' ratios refer to.
std::string FrameCopyName(const BenchFrame& frame, int bits);
std::string PeakThreadsName(int threads);
// Each thread reading, or writing past the caches, a buffer of its own larger than the caches:
// the memory's pace for the render's one thread and for all (counters "bytes" and "worlds", 4K
// 8-bit worlds a second).
std::string MemoryPaceName(bool write, int threads);
// The renders in flight and each one's iterate threads of `lumivane render`'s sequences.
std::pair<int, int> ToolLayout(int cores);

void RegisterBlurBenchmarks(SummaryReporter& summary, const BenchOptions& options);
// The frame copy, the per-pixel function, the host's iterate and the peak loop on threads,
// through the reference host; only in builds that have it.
void RegisterRenderBenchmarks(SummaryReporter& summary, const BenchOptions& options);
// Whole renders and sequences through the transition library over a table of gradients and
// settings, with the ffmpeg soft wipe in the same layouts.
void RegisterTransitionBenchmarks(SummaryReporter& summary, const BenchOptions& options);
// The lumivane tool writing PNG sequences (48 frames, and a clip transition) against ffmpeg
// writing the same.
void RegisterPngBenchmarks(SummaryReporter& summary, const BenchOptions& options);

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_BENCH_REGISTRY_H
