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

bool SummaryReporter::Ratio(const std::string& numerator, const std::string& denominator,
                            const std::string& counter, double* ratio) const {
  const auto top = results_.find(numerator);
  const auto bottom = results_.find(denominator);
  if (top == results_.end() || bottom == results_.end()) return false;
  double a = top->second.seconds;
  double b = bottom->second.seconds;
  if (!counter.empty()) {
    const auto a_counter = top->second.counters.find(counter);
    const auto b_counter = bottom->second.counters.find(counter);
    if (a_counter == top->second.counters.end() || b_counter == bottom->second.counters.end()) {
      return false;
    }
    a = a_counter->second;
    b = b_counter->second;
  }
  if (!(b > 0.0) || !(a > 0.0)) return false;
  *ratio = a / b;
  return true;
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::FILE* const out = stdout;
  std::fprintf(out, "\nSummary: ratios between results of this run (medians when repeated)\n");
  std::string section;
  for (const RatioLine& line : lines_) {
    double ratio = 0.0;
    if (!Ratio(line.numerator, line.denominator, line.counter, &ratio)) continue;
    const bool divided = !line.divisor_numerator.empty();
    if (divided) {
      double divisor = 0.0;
      if (!Ratio(line.divisor_numerator, line.divisor_denominator, line.divisor_counter,
                 &divisor)) {
        continue;
      }
      ratio /= divisor;
    }
    if (line.section != section) {
      section = line.section;
      std::fprintf(out, "\n%s\n", section.c_str());
    }
    const char* const target_label = line.target.empty() ? "" : "  target: ";
    if (line.counter.empty() && !divided) {
      // Time over time: below 1 means ours is faster; the speed-up is its inverse.
      std::fprintf(out, "  %-72s %9.3f  (%.2fx)%s%s\n", line.label.c_str(), ratio, 1.0 / ratio,
                   target_label, line.target.c_str());
    } else {
      std::fprintf(out, "  %-72s %9.3f%s%s\n", line.label.c_str(), ratio, target_label,
                   line.target.c_str());
    }
  }
  std::fflush(out);
}

}  // namespace lumivane::bench
