// lumivane_bench: Google Benchmark's flags, plus
//   --lumivane_repetitions=N  medians of N runs for each benchmark (default 5)
//   --lumivane_no_scalar      leave out the scalar reference blur
// Repetitions are randomly interleaved unless --benchmark_enable_random_interleaving is given.
// After the run it prints the summary of ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_registry.h"
#include "summary.h"

int main(int argc, char** argv) {
  // Repetitions of all benchmarks run in random order unless asked otherwise, so that a machine
  // whose speed drifts during the run slows every benchmark alike and the ratios hold.
  std::vector<char*> arguments(argv, argv + argc);
  bool interleaving_given = false;
  for (char* argument : arguments) {
    interleaving_given |=
        std::string_view(argument).find("--benchmark_enable_random_interleaving") == 0;
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!interleaving_given) arguments.insert(arguments.begin() + 1, interleave.data());
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  lumivane::bench::BenchOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    constexpr std::string_view kRepetitions = "--lumivane_repetitions=";
    if (argument.substr(0, kRepetitions.size()) == kRepetitions) {
      const int repetitions = std::atoi(argv[i] + kRepetitions.size());
      if (repetitions < 1) {
        std::fprintf(stderr,
                     "lumivane_bench: --lumivane_repetitions needs a count of at least 1\n");
        return 2;
      }
      options.repetitions = repetitions;
    } else if (argument == "--lumivane_no_scalar") {
      options.scalar = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  lumivane::bench::SummaryReporter summary;
  lumivane::bench::RegisterBlurBenchmarks(summary, options);
#if LUMIVANE_BENCH_WITH_HOST
  lumivane::bench::RegisterRenderBenchmarks(summary, options);
  lumivane::bench::RegisterTransitionBenchmarks(summary, options);
#endif
#if LUMIVANE_BENCH_WITH_TOOL
  lumivane::bench::RegisterPngBenchmarks(summary, options);
#endif
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
