// A console reporter that also keeps every result and, after the run, prints ratios between
// results of the same run: our time over a peer's, or our rate over a ceiling's. Ratios taken in
// one run hold on a noisy machine where absolute times do not.
#ifndef LUMIVANE_BENCH_SUMMARY_H
#define LUMIVANE_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumivane::bench {

// One line of the summary. With a counter name, the ratio is numerator's counter over
// denominator's (rates); without, numerator's time over denominator's. A line whose result
// failed, or whose peer failed or did not run, prints as missing; a line whose own benchmark was
// left out (by a filter or an option) is not printed.
struct RatioLine {
  std::string section;
  std::string label;
  std::string numerator;
  std::string denominator;
  std::string counter;
  // What the figure should reach: "<= 2.5" or ">= 2.0", judged met or not; may be empty.
  std::string target;
  // When set, the line shows the ratio above divided by this second ratio, taken the same way:
  // for example our speed-up over one core against the peak loop's.
  std::string divisor_numerator = {};
  std::string divisor_denominator = {};
  std::string divisor_counter = {};
  // Further peers beside denominator: the line takes the peer at its best (the shortest time or
  // the highest rate) and names it.
  std::vector<std::string> other_denominators = {};
  // The figure of an earlier run, shown beside this one's.
  std::string before = {};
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

  // A line's figure, or why there is none.
  struct Figure {
    bool ran = false;  // the line's own benchmark ran (or failed)
    bool found = false;
    double ratio = 0.0;
    std::string peer;     // the peer taken, when the line has several
    std::string missing;  // what is missing, when not found
  };

  // numerator's figure over denominator's: times, or the named counter; false when missing.
  bool Ratio(const std::string& numerator, const std::string& denominator,
             const std::string& counter, double* ratio) const;
  // Why a benchmark has no result: "X failed: message" or "X did not run".
  std::string Absence(const std::string& name) const;
  bool Ran(const std::string& name) const;
  Figure Evaluate(const RatioLine& line) const;
  void Print(std::FILE* out, const RatioLine& line, const Figure& figure) const;

  std::map<std::string, Result> results_;        // by benchmark name: medians when repeated
  std::map<std::string, std::string> failures_;  // by benchmark name: the error
  std::vector<RatioLine> lines_;
};

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_SUMMARY_H
