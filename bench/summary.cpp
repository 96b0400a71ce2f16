/*
 * Collects benchmark results while the library reports them and prints ratios between them at the
 * end. ReportRuns files times and counters, or an error message, under the benchmark's name and
 * passes the runs on to the console table. Finalize then takes the ratio lines in the order they
 * were added, has Evaluate turn each into a figure and Print write it. The lines refer to results
 * by name only, so they may be added before a benchmark has run, but Finalize has to come after
 * the last report.
 */
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
  // Reached only by a value outside the cases above, which is taken as seconds.
  return time;
}

// "met" or "NOT MET" for a target "<= x" or ">= x"; empty for any other text.
std::string Judge(const std::string& target, double ratio) {
  // The shortest text accepted has four characters, such as "<= 1"; strtod skips the space. The
  // bound itself counts as met: a ratio of 0.1 meets "<= 0.1".
  if (target.size() < 4 || target[1] != '=' || (target[0] != '<' && target[0] != '>')) return "";
  const double bound = std::strtod(target.c_str() + 2, nullptr);
  const bool met = target[0] == '<' ? ratio <= bound : ratio >= bound;
  return met ? "met" : "NOT MET";
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) {
      // function_name is the name given at registration, without suffixes such as "/real_time" or
      // "/threads:4" that the library adds, so it matches the names in the ratio lines.
      failures_[run.run_name.function_name] = run.error_message;
      continue;
    }
    // A repeated benchmark is summed up by its median; a single run stands for itself.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // With one repetition the library computes no aggregates, so the run itself is taken. The
    // repetitions of a repeated benchmark, its mean and its deviation are passed over.
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (!median && !single) continue;
    Result& result = results_[run.run_name.function_name];
    // Benchmarks report in different units, so times are brought to seconds before they are
    // divided: 250 microseconds become 0.00025. Rate counters arrive already divided by the time.
    result.seconds = ToSeconds(run.GetAdjustedRealTime(), run.time_unit);
    for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
  }
  ConsoleReporter::ReportRuns(runs);
}

// Divides the times, or the named counter if there is one. On false, *ratio is left untouched.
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
  // Written as negated comparisons so that NaN is refused along with zero and negative values; a
  // ratio that is returned thus comes from two positive numbers.
  if (!(b > 0.0) || !(a > 0.0)) return false;
  *ratio = a / b;
  return true;
}

// A failed benchmark counts as run. One that was filtered out is in neither map.
bool SummaryReporter::Ran(const std::string& name) const {
  return results_.count(name) != 0 || failures_.count(name) != 0;
}

std::string SummaryReporter::Absence(const std::string& name) const {
  const auto failure = failures_.find(name);
  if (failure != failures_.end()) return name + " failed: " + failure->second;
  if (results_.count(name) != 0) return name + " has no such counter";
  return name + " has no result (failed, or left out)";
}

SummaryReporter::Figure SummaryReporter::Evaluate(const RatioLine& line) const {
  std::vector<std::string> peers = {line.denominator};
  peers.insert(peers.end(), line.other_denominators.begin(), line.other_denominators.end());
  Figure figure;
  figure.ran = Ran(line.numerator);
  // Finalize drops such a line without a word, so a filtered run does not fill the summary with
  // missing entries. A numerator that ran and failed keeps its line, with the reason.
  if (!figure.ran) return figure;
  if (results_.count(line.numerator) == 0) {
    figure.missing = Absence(line.numerator);
    return figure;
  }
  // The peer at its best: a time ratio is largest against the shortest time, a rate ratio
  // smallest against the highest rate.
  const bool rate = !line.counter.empty();
  std::string missing_peers;
  for (const std::string& peer : peers) {
    double ratio = 0.0;
    if (!Ratio(line.numerator, peer, line.counter, &ratio)) {
      missing_peers += (missing_peers.empty() ? "" : "; ") + Absence(peer);
      continue;
    }
    // With our time at 2 s, peers at 4 s and 1 s give 0.5 and 2.0, and 2.0 stays. With our rate at
    // 100, peers at 50 and 200 give 2.0 and 0.5, and 0.5 stays. On a tie the earlier peer is kept.
    if (!figure.found || (rate ? ratio < figure.ratio : ratio > figure.ratio)) {
      figure.ratio = ratio;
      figure.peer = peer;
    }
    figure.found = true;
  }
  // Kept even when another peer gave a figure, so that Print can note which ones were left out of
  // the comparison.
  figure.missing = missing_peers;
  if (!figure.found || line.divisor_numerator.empty()) return figure;
  double divisor = 0.0;
  if (!Ratio(line.divisor_numerator, line.divisor_denominator, line.divisor_counter, &divisor)) {
    figure.found = false;
    figure.missing = Absence(results_.count(line.divisor_numerator) ? line.divisor_denominator
                                                                    : line.divisor_numerator);
    return figure;
  }
  // A ratio of ratios: 3.0 over a divisor of 1.5 gives 2.0. Without the divisor the undivided
  // figure would mislead, so the line counts as missing instead.
  figure.ratio /= divisor;
  return figure;
}

void SummaryReporter::Print(std::FILE* out, const RatioLine& line, const Figure& figure) const {
  if (!figure.found) {
    std::fprintf(out, "  %-72s   missing (%s)%s%s\n", line.label.c_str(), figure.missing.c_str(),
                 line.target.empty() ? "" : "  target: ", line.target.c_str());
    return;
  }
  std::string figure_text(32, '\0');
  // Only a plain ratio of times gets the speed-up beside it: 0.5 prints as 0.500 (2.00x).
  const bool time_ratio = line.counter.empty() && line.divisor_numerator.empty();
  // Time over time: below 1 means ours is faster; the speed-up is its inverse.
  const int length =
      time_ratio ? std::snprintf(figure_text.data(), figure_text.size(), "%9.3f  (%.2fx)",
                                 figure.ratio, 1.0 / figure.ratio)
                 : std::snprintf(figure_text.data(), figure_text.size(), "%9.3f", figure.ratio);
  // Cuts the unused zeros off the buffer; a negative result from snprintf becomes an empty text.
  figure_text.resize(std::size_t(std::max(0, length)));
  std::string notes;
  if (!line.target.empty())
    notes += "  target " + line.target + " " + Judge(line.target, figure.ratio);
  if (!line.before.empty()) notes += "  before " + line.before;
  if (!line.other_denominators.empty()) notes += "  peer " + figure.peer;
  if (!figure.missing.empty()) notes += "  (" + figure.missing + ")";
  std::fprintf(out, "  %-72s %-18s%s\n", line.label.c_str(), figure_text.c_str(), notes.c_str());
}

void SummaryReporter::Finalize() {
  // The base class finishes its own output before the summary is written below it.
  ConsoleReporter::Finalize();
  std::FILE* const out = stdout;
  std::fprintf(out, "\nSummary: ratios between results of this run (medians when repeated)\n");
  std::string section;
  for (const RatioLine& line : lines_) {
    const Figure figure = Evaluate(line);
    if (!figure.ran) continue;
    // The heading is printed with the first line of a section that ran, so a section without
    // results leaves no empty heading. Lines of one section have to be added together, or its
    // heading appears again.
    if (line.section != section) {
      section = line.section;
      std::fprintf(out, "\n%s\n", section.c_str());
    }
    Print(out, line, figure);
  }
  std::fflush(out);
}

}  // namespace lumivane::bench
