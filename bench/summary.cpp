#include "summary.h"

#include <cstdio>

namespace lumivane::bench {
namespace {

double ToSeconds(double time, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return time * 1e-9;
    case benchmark::kMicrosecond:
      return time * 1e-6;
    case benchmark::kMillisecond:
      return time * 1e-3;
    case benchmark::kSecond:
      return time;
  }
  return time;
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    // A repeated benchmark is summed up by its median; a single run stands for itself.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (!median && !single) continue;
    Result& result = results_[run.run_name.function_name];
    result.seconds = ToSeconds(run.GetAdjustedRealTime(), run.time_unit);
    for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
  }
  ConsoleReporter::ReportRuns(runs);
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::FILE* const out = stdout;
  std::fprintf(out, "\nSummary: ratios between results of this run (medians when repeated)\n");
  std::string section;
  for (const RatioLine& line : lines_) {
    const auto numerator = results_.find(line.numerator);
    const auto denominator = results_.find(line.denominator);
    if (numerator == results_.end() || denominator == results_.end()) continue;
    double top = numerator->second.seconds;
    double bottom = denominator->second.seconds;
    if (!line.counter.empty()) {
      const auto a = numerator->second.counters.find(line.counter);
      const auto b = denominator->second.counters.find(line.counter);
      if (a == numerator->second.counters.end() || b == denominator->second.counters.end()) {
        continue;
      }
      top = a->second;
      bottom = b->second;
    }
    if (!(bottom > 0.0)) continue;
    if (line.section != section) {
      section = line.section;
      std::fprintf(out, "\n%s\n", section.c_str());
    }
    const double ratio = top / bottom;
    if (line.counter.empty()) {
      // Time over time: below 1 means ours is faster; the speed-up is its inverse.
      std::fprintf(out, "  %-62s %9.3f  (%.2fx)%s%s\n", line.label.c_str(), ratio, 1.0 / ratio,
                   line.target.empty() ? "" : "  target: ", line.target.c_str());
    } else {
      std::fprintf(out, "  %-62s %9.3f%s%s\n", line.label.c_str(), ratio,
                   line.target.empty() ? "" : "  target: ", line.target.c_str());
    }
  }
  std::fflush(out);
}

}  // namespace lumivane::bench
