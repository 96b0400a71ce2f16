// A console reporter that also keeps every result and, after the run, prints ratios between
// results of the same run: our time over a peer's, or our rate over a ceiling's. Ratios taken in
// one run hold on a noisy machine where absolute times do not.
#ifndef LUMIVANE_BENCH_SUMMARY_H
#define LUMIVANE_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace lumivane::bench {

// One line of the summary. With a counter name, the ratio is numerator's counter over
// denominator's (rates); without, numerator's time over denominator's.
struct RatioLine {
  std::string section;
  std::string label;
  std::string numerator;
  std::string denominator;
  std::string counter;
  std::string target;  // what the figure should reach, for the reader; may be empty
  // When set, the line shows the ratio above divided by this second ratio, taken the same way:
  // for example our speed-up over one core against the peak loop's.
  std::string divisor_numerator = {};
  std::string divisor_denominator = {};
  std::string divisor_counter = {};
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void AddRatio(RatioLine line) { lines_.push_back(std::move(line)); }

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  struct Result {
    double seconds = 0.0;
    std::map<std::string, double> counters;
  };

  // numerator's figure over denominator's: times, or the named counter; false when missing.
  bool Ratio(const std::string& numerator, const std::string& denominator,
             const std::string& counter, double* ratio) const;

  std::map<std::string, Result> results_;  // by benchmark name: medians when repeated
  std::vector<RatioLine> lines_;
};

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_SUMMARY_H
