// Whole renders and sequences as users run them, through the transition library (Effect, Scene,
// Frame), over a table of gradients and settings; beside the ffmpeg soft wipe
// (ffmpeg_soft_wipe.sh) on one thread, all threads and the sequences' layouts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_registry.h"
#include "processes.h"
#include "summary.h"
#include "transition/transition.h"

namespace lumivane::bench {
namespace {

// Builds tables of render, sequence and ffmpeg cases, registers each row with Google Benchmark,
// and queues ratio lines for the summary. The two halves meet only through text: RenderName,
// SequenceName and WipeName produce both the registered name and the name a ratio line looks up,
// so a case summarised here must also be registered with exactly the same fields. Both halves
// derive their layouts from the core count through ToolLayout and WipeLayouts. Pictures and the
// effect module live in function-level statics shared by the benchmarks, so their cost falls on
// whichever benchmark asks first, before its timed loop.
constexpr int64_t kSequenceFrames = 48;

// The gradients: a built-in generator's text, or none for the demo's second picture.
struct GradientCase {
  const char* name;
  const char* generator;
  const char* label;
};
constexpr GradientCase kGradients[] = {
    {"linear0", "linear:0", "left to right"},
    {"linear30", "linear:30", "slanted 30 deg"},
    {"radial", "radial:0.5,0.5", "radial from the centre"},
    {"noise200", "noise:200,1", "noise 200 px"},
    {"noise20", "noise:20,1", "noise 20 px"},
    {"picture", nullptr, "a picture"},
};
// Bound by position: inserting or reordering rows above silently changes which gradient gets the
// 16-bit case and the standard-quality sequences. These are references to the table's own
// elements, so a summary loop over kGradients can recognise left to right by comparing addresses.
constexpr const GradientCase& kLeftToRight = kGradients[0];
constexpr const GradientCase& kFineNoise = kGradients[4];

// The settings besides "Completion".
struct Look {
  const char* name;
  transition::Quality quality;
  double softness;
  double displacement;
};
constexpr Look kDefault = {"default", transition::Quality::kHigh, 10.0, 25.0};
constexpr Look kStandard = {"standard", transition::Quality::kStandard, 10.0, 25.0};
constexpr Look kSoftness100 = {"softness100", transition::Quality::kHigh, 100.0, 25.0};
constexpr Look kDisplacement500 = {"displacement500", transition::Quality::kHigh, 10.0, 500.0};
constexpr Look kLooks[] = {kDefault, kStandard, kSoftness100, kDisplacement500};

// One whole render: 8 or 16 bits, "Completion" in percent, all threads.
struct RenderCase {
  BenchFrame frame;
  // Points into kGradients, whose static storage outlives the copies of the case held by
  // registered benchmarks.
  const GradientCase* gradient;
  Look look;
  int bits;
  int percent;
};

// A sequence of kSequenceFrames frames, "Completion" 0 to 100 %, 8 bits: `renders` frames in
// flight, each iterate on `threads` threads.
struct SequenceCase {
  BenchFrame frame;
  const GradientCase* gradient;
  Look look;
  int renders;
  int threads;
};

// ffmpeg_soft_wipe.sh as `processes` processes of `threads` threads, each over its share of the
// frames.
struct WipeLayout {
  int processes;
  int threads;
};

// The name doubles as the key for removing duplicates in RenderCases and for finding results in
// the summary, so every field that changes the work must appear in it. A frame named 4k with the
// first gradient and default look gives "render/4k/linear0/default/8bit/c50".
std::string RenderName(const RenderCase& c) {
  return std::string("render/") + c.frame.name + "/" + c.gradient->name + "/" + c.look.name + "/" +
         std::to_string(c.bits) + "bit/c" + std::to_string(c.percent);
}
std::string SequenceName(const SequenceCase& c) {
  return std::string("sequence/") + c.frame.name + "/" + c.gradient->name + "/" + c.look.name +
         "/" + std::to_string(c.renders) + "x" + std::to_string(c.threads);
}
std::string WipeName(const BenchFrame& frame, WipeLayout layout) {
  return std::string("ffmpeg_soft_wipe/") + frame.name + "/" + std::to_string(layout.processes) +
         "x" + std::to_string(layout.threads);
}
std::string LayoutText(int renders, int threads) {
  return std::to_string(renders) + " renders x " + std::to_string(threads) + " threads";
}

// ---- Pictures, made once for the whole run ----------------------------------------------------

const imaging::RgbaImage& Picture(const std::string& what, const BenchFrame& frame, int bits) {
  static std::map<std::tuple<std::string, int32_t, int32_t, int>, imaging::RgbaImage> cache;
  const auto key = std::make_tuple(what, frame.width, frame.height, bits);
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  imaging::RgbaImage picture;
  if (what == "from") {
    picture = imaging::DemoPictureFrom(frame.width, frame.height, bits);
  } else if (what == "to") {
    picture = imaging::DemoPictureTo(frame.width, frame.height, bits);
  } else {
    const auto generator = transition::ParseGradientGenerator(what);
    // std::get throws std::bad_variant_access if the parser returned its other alternative, so a
    // mistyped generator in the table ends here instead of yielding a wrong picture.
    picture = transition::MakeGradient(std::get<transition::GradientGenerator>(generator),
                                       frame.width, frame.height, bits);
  }
  // Map nodes do not move when others are added, and nothing is erased, so the returned reference
  // stays valid for the rest of the run. MakeScene relies on this when it stores the picture's
  // address.
  return cache.emplace(key, std::move(picture)).first->second;
}

const imaging::RgbaImage& GradientPicture(const GradientCase& gradient, const BenchFrame& frame,
                                          int bits) {
  // A row without a generator shares the cached "to" picture, so in that case the same image
  // serves as both the revealed layer and the gradient.
  return Picture(gradient.generator != nullptr ? gradient.generator : "to", frame, bits);
}

// The module built beside this executable, loaded once; null after SkipWithError.
const transition::Effect* TheEffect(benchmark::State& state) {
  static std::unique_ptr<transition::Effect> effect;
  static std::string failure;
  // The load is tried once. A failure leaves its text behind, never empty thanks to the fixed
  // prefix, and that text stops later benchmarks from trying again; each of them is skipped with
  // the same message.
  if (!effect && failure.empty()) {
    try {
      effect = std::make_unique<transition::Effect>();
    } catch (const std::exception& error) {
      failure = std::string("cannot load the effect module: ") + error.what();
    }
  }
  if (!effect) state.SkipWithError(failure.c_str());
  return effect.get();
}

std::unique_ptr<transition::Scene> MakeScene(const transition::Effect& effect,
                                             const BenchFrame& frame, const GradientCase& gradient,
                                             const Look& look, int bits) {
  // "Completion" is not set here: it belongs to the Frame, so one scene can serve every frame of a
  // sequence.
  transition::SceneRequest request;
  request.input = &Picture("from", frame, bits);
  request.reveal = transition::Layer::Picture(Picture("to", frame, bits));
  request.gradient = transition::Layer::Picture(GradientPicture(gradient, frame, bits));
  request.options.sliders = {{"Softness", look.softness, "the benchmark"},
                             {"Displacement Amount", look.displacement, "the benchmark"}};
  request.options.depth = bits;
  request.options.quality = look.quality;
  return std::make_unique<transition::Scene>(effect, request);
}

// Renders one frame into the memory of output; false, after SkipWithError, when the render
// failed or its frame is not the scene's size.
bool RenderInto(benchmark::State& state, const transition::Scene& scene,
                const transition::Frame& frame, refhost::HostImage& output) {
  try {
    // The buffer is moved in and the finished frame assigned back, which lets one allocation serve
    // successive renders. After an exception output may be left moved-from, so callers stop
    // instead of reading it.
    output = scene.RenderWorld(frame, std::move(output));
  } catch (const std::exception& error) {
    state.SkipWithError((std::string("render failed: ") + error.what()).c_str());
    return false;
  }
  if (output.width != scene.output_width() || output.height != scene.output_height()) {
    state.SkipWithError("the render's frame has the wrong size");
    return false;
  }
  return true;
}

PF_Fixed CompletionAt(const transition::Effect& effect, double percent) {
  const refhost::ParamInfo& completion = effect.RequireParam(
      transition::kCompletionName, PF_Param_FIX_SLIDER, "the benchmark's frames");
  return transition::Effect::SliderValue(completion, percent, transition::kCompletionName);
}

// ---- Benchmarks -------------------------------------------------------------------------------

void WholeRender(benchmark::State& state, RenderCase c) {
  const transition::Effect* const effect = TheEffect(state);
  if (effect == nullptr) return;
  const auto scene = MakeScene(*effect, c.frame, *c.gradient, c.look, c.bits);
  transition::Frame frame;
  // Only the completion is set, so the thread count keeps the Frame's default, unlike in
  // RenderSequence, where each case chooses it. The scene and this value are prepared before the
  // loop to keep them out of the measured time.
  frame.completion = CompletionAt(*effect, c.percent);
  // Each render takes the memory of the one before, as the tool's renders of a sequence do.
  refhost::HostImage output;
  for (auto _ : state) {
    // SkipWithError does not leave a range-for loop by itself, so the break is needed.
    if (!RenderInto(state, *scene, frame, output)) break;
    benchmark::DoNotOptimize(output.pixels.data());
  }
}

// The frames of a sequence, `renders` at a time as the tool renders them; false when one failed.
bool RenderSequence(const transition::Scene& scene, const transition::CompletionRamp& ramp,
                    const SequenceCase& c) {
  // Frame numbers start at 1 and run to the ramp's frame count inclusive.
  std::atomic<int64_t> next{1};
  std::atomic<bool> failed{false};
  const auto render_frames = [&] {
    refhost::HostImage output;
    // The atomic post-increment hands each number to exactly one worker, so faster workers simply
    // take more frames. The counter runs past the end: with 48 frames and 3 workers, the final
    // fetches give 49, 50 and 51, and each worker stops on its own.
    for (int64_t number = next++; number <= ramp.frame_count() && !failed; number = next++) {
      transition::Frame frame;
      frame.completion = ramp.At(number);
      frame.threads = c.threads;
      // An exception leaving a std::thread's function would terminate the process, so it is turned
      // into the flag here. The state is not reachable from the workers; Sequence reports the
      // error after they have finished.
      try {
        output = scene.RenderWorld(frame, std::move(output));
        failed = failed || output.width != scene.output_width();
      } catch (const std::exception&) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  // Counting starts at 1 because the calling thread is itself a worker: 3 renders means two new
  // threads plus this one, and 1 render starts none. Starting the threads is part of the measured
  // time.
  for (int i = 1; i < c.renders; ++i) workers.emplace_back(render_frames);
  render_frames();
  // The workers hold references to the counter, the flag and the lambda on this stack, so they
  // must end before the function returns. Destroying a thread that has not been joined would also
  // terminate the process.
  for (std::thread& worker : workers) worker.join();
  return !failed;
}

void Sequence(benchmark::State& state, SequenceCase c) {
  const transition::Effect* const effect = TheEffect(state);
  if (effect == nullptr) return;
  const auto scene = MakeScene(*effect, c.frame, *c.gradient, c.look, 8);
  // Built once outside the loop, so a timed iteration covers rendering and the worker threads but
  // not the preparation of the completion values.
  const transition::CompletionRamp ramp(*effect, kSequenceFrames, std::nullopt, std::nullopt,
                                        transition::Easing{}, "the benchmark's sequence");
  for (auto _ : state) {
    if (!RenderSequence(*scene, ramp, c)) {
      state.SkipWithError("a frame of the sequence failed");
      break;
    }
  }
  // The library multiplies the value by the iterations and divides by the elapsed real time,
  // giving frames per second: one iteration of 48 frames in 2 s reports 24.
  state.counters["frames"] =
      benchmark::Counter(double(kSequenceFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Seconds for ffmpeg_soft_wipe.sh in this layout, each process making `frames` frames.
std::optional<double> TimeSoftWipe(const BenchFrame& frame, WipeLayout layout, int64_t frames) {
  Command command = BenchScript("ffmpeg_soft_wipe.sh");
  // The order is the script's argument order: width, height, frames, threads.
  for (const int64_t value :
       {int64_t(frame.width), int64_t(frame.height), frames, int64_t(layout.threads)}) {
    command.push_back(std::to_string(value));
  }
  // Identical copies of one command, one per process, are timed together, so the result covers the
  // whole group. An empty result is treated by SoftWipe as a failed run.
  return TimeTogether(std::vector<Command>(std::size_t(layout.processes), command));
}

// One frame of the soft wipe in steady state: kSequenceFrames frames shared among the processes
// (at least kWipeShare each, so that the difference below is not lost in the start-up's spread),
// timed with two more frames each, less the time of two frames each (ffmpeg's start-up), over the
// frames. The "frames" counter is frames per second.
void SoftWipe(benchmark::State& state, BenchFrame frame, WipeLayout layout) {
  constexpr int64_t kWipeShare = 24;
  // Rounded up so that the shares cover the whole sequence, then raised to the minimum. One
  // process gets 48 frames; three would get 16 each but are raised to 24, making 72 frames in
  // total. The time is later divided by that real total, not by 48.
  const int64_t share =
      std::max(kWipeShare, (kSequenceFrames + layout.processes - 1) / layout.processes);
  for (auto _ : state) {
    const std::optional<double> short_run = TimeSoftWipe(frame, layout, 2);
    const std::optional<double> long_run = TimeSoftWipe(frame, layout, 2 + share);
    if (!short_run || !long_run) {
      state.SkipWithError("ffmpeg_soft_wipe.sh failed (is ffmpeg installed?)");
      break;
    }
    const double frames = double(share * layout.processes);
    // For three processes, a long run 3 s slower than the short one gives 3 / 72, about 0.042 s
    // per frame. Timing noise can make the difference zero or negative, and the floor keeps the
    // time positive so that the rate derived from it stays finite.
    state.SetIterationTime(std::max(1e-9, (*long_run - *short_run) / frames));
  }
  // An iteration stands for a single frame here, whatever number was really made, hence 1.0 where
  // Sequence uses 48. Both counters carry the same name and unit, so the summary can divide one by
  // the other.
  state.counters["frames"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- The tables -------------------------------------------------------------------------------

std::vector<RenderCase> RenderCases() {
  std::vector<RenderCase> cases;
  // Iterates by reference because the address is stored in the case; a copy would leave a pointer
  // to a dead loop variable.
  for (const GradientCase& gradient : kGradients) {
    for (const Look& look : kLooks) cases.push_back({k4k, &gradient, look, 8, 50});
    cases.push_back({k1080p, &gradient, kDefault, 8, 50});
  }
  // The densest gradient also at 16 bits, whose samples take their own loops.
  cases.push_back({k4k, &kFineNoise, kDefault, 16, 50});
  // Left to right also at both ends, both depths and both qualities, as the earlier tables had.
  for (const BenchFrame& frame : {k1080p, k4k}) {
    for (const int bits : {8, 16}) {
      for (const Look& look : {kStandard, kDefault}) {
        for (const int percent : {0, 50, 100}) {
          cases.push_back({frame, &kLeftToRight, look, bits, percent});
        }
      }
    }
  }
  // The loops above overlap: left to right at 8 bits and 50 % is listed twice for 4K at both
  // qualities and for 1080p at default settings. Of 55 cases built, 52 remain, the first of each
  // name kept, so no name is registered twice.
  std::vector<RenderCase> unique;
  std::set<std::string> names;
  for (const RenderCase& c : cases) {
    if (names.insert(RenderName(c)).second) unique.push_back(c);
  }
  return unique;
}

// Every gradient at default settings in the tool's layout; left to right also at standard quality
// (the earlier tables' setting) on one core, one frame per core and three frames at a time.
std::vector<SequenceCase> SequenceCases(int cores) {
  const auto [renders, threads] = ToolLayout(cores);
  std::vector<SequenceCase> cases;
  for (const BenchFrame& frame : {k4k, k1080p}) {
    for (const GradientCase& gradient : kGradients) {
      cases.push_back({frame, &gradient, kDefault, renders, threads});
    }
    cases.push_back({frame, &kLeftToRight, kStandard, renders, threads});
    // The first pair fixes the element type to which the braced ones convert. With 15 cores the
    // last layout is 3 x 5; below three cores the division would give 0 threads, so it is held at
    // 1.
    for (const auto& [r, t] : {std::pair{1, 1}, {cores, 1}, {3, std::max(1, cores / 3)}}) {
      cases.push_back({frame, &kLeftToRight, kStandard, r, t});
    }
  }
  return cases;
}

// One process on one thread and on all; and for sequences, as many processes as the tool has
// frames in flight sharing the cores, and one single-threaded process per core.
std::vector<WipeLayout> WipeLayouts(int cores) {
  const int processes = ToolLayout(cores).first;
  std::vector<WipeLayout> layouts = {{1, 1}, {1, cores}};
  // Integer division keeps the total at or below the core count: 4 processes on 15 cores take 3
  // threads each, leaving three cores idle.
  if (processes > 1) layouts.push_back({processes, std::max(1, cores / processes)});
  if (cores > 1) layouts.push_back({cores, 1});
  return layouts;
}

void RegisterAll(int repetitions, int slow_repetitions) {
  const int cores = Cores();
  for (const RenderCase& c : RenderCases()) {
    // Real time is used because the rendering is spread over threads whose work the main thread's
    // CPU time would miss. With aggregates only, the reporter receives the statistics over the
    // repetitions instead of each repetition.
    benchmark::RegisterBenchmark(RenderName(c).c_str(), WholeRender, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  }
  for (const SequenceCase& c : SequenceCases(cores)) {
    // One iteration is already a whole sequence, so the count is fixed instead of letting the
    // library search for one.
    benchmark::RegisterBenchmark(SequenceName(c).c_str(), Sequence, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(slow_repetitions)
        ->ReportAggregatesOnly(true);
  }
  for (const BenchFrame& frame : {k4k, k1080p}) {
    for (const WipeLayout& layout : WipeLayouts(cores)) {
      // Manual time makes the library use the value SoftWipe computes; its own clock would include
      // both script runs and ffmpeg's start-up.
      benchmark::RegisterBenchmark(WipeName(frame, layout).c_str(), SoftWipe, frame, layout)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(slow_repetitions)
          ->ReportAggregatesOnly(true);
    }
  }
}

// ---- The summary ------------------------------------------------------------------------------

RenderCase Mid(const BenchFrame& frame, const GradientCase& gradient, const Look& look) {
  return {frame, &gradient, look, 8, 50};
}

void SummariseFrames(SummaryReporter& summary, int cores) {
  // This layout must be one that WipeLayouts returns, otherwise the peer has no result and the
  // lines print as missing.
  const std::string wipe = WipeName(k4k, {1, cores});
  const std::string vs_wipe =
      "4K 8-bit, Completion 50 %, all threads: time / ffmpeg soft wipe frame, 1 x " +
      std::to_string(cores) + " threads";
  for (const GradientCase& g : kGradients) {
    const bool fine = std::string(g.name) == "noise20";
    // An empty counter name selects times, so smaller is better and targets read "<=". The fine
    // noise gradient is given the looser limit.
    summary.AddRatio({vs_wipe, std::string(g.label) + ", default settings",
                      RenderName(Mid(k4k, g, kDefault)), wipe, "", fine ? "<= 2.5" : "<= 1.0"});
    RatioLine standard{vs_wipe,
                       std::string(g.label) + ", standard quality",
                       RenderName(Mid(k4k, g, kStandard)),
                       wipe,
                       "",
                       ""};
    if (&g == &kLeftToRight) standard.before = "0.75 (15 cores)";
    summary.AddRatio(standard);
  }
  struct Against {
    const char* section;
    Look look;
    Look base;
    const char* target;
  };
  // Each row divides look by base for the same gradient, so a figure above 1 means the first-named
  // setting is slower.
  for (const Against& against :
       {Against{"4K 8-bit, Completion 50 %: Displacement 500 / Displacement 25, same gradient",
                kDisplacement500, kDefault, "<= 2.0"},
        Against{"4K 8-bit, Completion 50 %: standard / high quality, same gradient", kStandard,
                kDefault, "<= 1.0"},
        Against{"4K 8-bit, Completion 50 %: Softness 100 / Softness 10, same gradient",
                kSoftness100, kDefault, ""}}) {
    for (const GradientCase& g : kGradients) {
      summary.AddRatio({against.section, g.label, RenderName(Mid(k4k, g, against.look)),
                        RenderName(Mid(k4k, g, against.base)), "", against.target});
    }
  }
  summary.AddRatio({"4K, Completion 50 %, default settings: 16 bits / 8 bits, same gradient",
                    kFineNoise.label, RenderName({k4k, &kFineNoise, kDefault, 16, 50}),
                    RenderName(Mid(k4k, kFineNoise, kDefault)), "", ""});
  const std::string small =
      "1080p 8-bit, Completion 50 %, default settings: time / ffmpeg soft "
      "wipe frame, 1 x " +
      std::to_string(cores) + " threads";
  for (const GradientCase& g : kGradients) {
    summary.AddRatio({small, g.label, RenderName(Mid(k1080p, g, kDefault)),
                      WipeName(k1080p, {1, cores}), "", ""});
  }
}

void SummariseEnds(SummaryReporter& summary) {
  // The earlier run's figures (15 cores) for Completion 0 and 100 %.
  const std::map<std::tuple<std::string, int, int>, const char*> before = {
      {{"4k", 8, 0}, "0.28"},      {{"4k", 8, 100}, "0.27"}, {{"1080p", 8, 0}, "0.78"},
      {{"1080p", 8, 100}, "0.70"}, {{"4k", 16, 0}, "0.36"},  {{"4k", 16, 100}, "0.36"}};
  const std::string section =
      "Left to right, all threads, Completion 0 and 100 %: time / frame copy";
  for (const BenchFrame& frame : {k4k, k1080p}) {
    for (const int bits : {8, 16}) {
      for (const Look& look : {kStandard, kDefault}) {
        for (const int percent : {0, 100}) {
          RatioLine line{section,
                         std::string(frame.name) + " " + std::to_string(bits) + "-bit " +
                             look.name + ", Completion " + std::to_string(percent) + " %",
                         RenderName({frame, &kLeftToRight, look, bits, percent}),
                         FrameCopyName(frame, bits),
                         "",
                         "<= 1.5"};
          // The key holds std::string, so the frame's name is matched by content, not by pointer.
          // The earlier figures apply to standard quality only; default-quality lines show none.
          const auto found = before.find({frame.name, bits, percent});
          const bool standard = look.quality == transition::Quality::kStandard;
          if (found != before.end() && standard) line.before = found->second;
          summary.AddRatio(line);
        }
      }
    }
  }
}

std::vector<std::string> OtherWipes(const BenchFrame& frame, int cores) {
  std::vector<std::string> names;
  for (const WipeLayout& layout : WipeLayouts(cores)) {
    // Drops both single-process layouts: 1 x all threads is already the line's main denominator,
    // and 1 x 1 is not a contender for the best. On one core the list is empty.
    if (layout.processes > 1) names.push_back(WipeName(frame, layout));
  }
  return names;
}

void SummariseSequences(SummaryReporter& summary, int cores) {
  const auto [renders, threads] = ToolLayout(cores);
  for (const BenchFrame& frame : {k4k, k1080p}) {
    const bool big = frame.width == k4k.width;
    const std::string section = std::string("48 frames ") + frame.name +
                                ", 8 bits, the tool's layout (" + LayoutText(renders, threads) +
                                "): fps / the soft wipe's best (peer: P x T processes x "
                                "threads)";
    const std::string best_wipe = WipeName(frame, {1, cores});
    for (const GradientCase& g : kGradients) {
      const bool fine = std::string(g.name) == "noise20";
      // Naming the "frames" counter switches the ratio to rates, so larger is better and targets
      // read ">=". Only the 4K lines carry a target.
      RatioLine line{section,
                     std::string(g.label) + ", default settings",
                     SequenceName({frame, &g, kDefault, renders, threads}),
                     best_wipe,
                     "frames",
                     big ? (fine ? ">= 1.0" : ">= 2.0") : ""};
      line.other_denominators = OtherWipes(frame, cores);
      summary.AddRatio(line);
    }
    const SequenceCase standard{frame, &kLeftToRight, kStandard, renders, threads};
    RatioLine line{
        section, "left to right, standard quality", SequenceName(standard), best_wipe, "frames",
        ""};
    line.other_denominators = OtherWipes(frame, cores);
    summary.AddRatio(line);
    // Deliberately leaves other_denominators empty: the same sequence is compared with the single
    // wipe process alone, so the peer is fixed and the figure can be set beside the earlier one.
    RatioLine as_before{section,
                        "left to right, standard quality / wipe 1 x all threads only",
                        SequenceName(standard),
                        best_wipe,
                        "frames",
                        ""};
    as_before.before = big ? "2.94 (15 cores)" : "2.37 (15 cores)";
    summary.AddRatio(as_before);
  }
}

void SummariseScaling(SummaryReporter& summary, int cores) {
  const auto tool = ToolLayout(cores);
  for (const BenchFrame& frame : {k4k, k1080p}) {
    const std::string section = std::string("48 frames ") + frame.name +
                                ", left to right, standard quality: speed-up over one core";
    const SequenceCase one{frame, &kLeftToRight, kStandard, 1, 1};
    for (const auto& [r, t] : {tool, {cores, 1}, {3, std::max(1, cores / 3)}}) {
      RatioLine speed_up{section,
                         LayoutText(r, t) + ": speed-up / peak loop's",
                         SequenceName({frame, &kLeftToRight, kStandard, r, t}),
                         SequenceName(one),
                         "frames",
                         ">= 0.70"};
      // Divides our speed-up by the one a pure compute loop reaches on this machine, which
      // discounts cores that do not scale fully. If the sequence runs 12 times faster than on one
      // core and the peak loop 15 times, the line shows 12 / 15 = 0.80, which meets the target.
      speed_up.divisor_numerator = PeakThreadsName(cores);
      speed_up.divisor_denominator = PeakThreadsName(1);
      speed_up.divisor_counter = "products";
      if (r == tool.first && t == tool.second) speed_up.before = "0.80 (15 cores)";
      summary.AddRatio(speed_up);
    }
    summary.AddRatio({section, "1 render x 1 thread: fps / ffmpeg soft wipe's, 1 x 1 thread",
                      SequenceName(one), WipeName(frame, {1, 1}), "frames", ""});
  }
}

}  // namespace

// The layout `lumivane render` takes for a 48-frame sequence with every core: the library's
// SequenceLayout, as the tool asks it.
std::pair<int, int> ToolLayout(int cores) {
  // The literal 48 has to agree with kSequenceFrames, or the sequences would run in a layout
  // chosen for another length. The first number is frames in flight, the second the threads for
  // each.
  const transition::FrameLayout layout = transition::SequenceLayout(cores, 48, true, 0);
  return {layout.frames, layout.threads};
}

void RegisterTransitionBenchmarks(SummaryReporter& summary, const BenchOptions& options) {
  // RegisterAll asks for the core count itself; the two must agree, because the count is written
  // into the sequence and wipe names that the summary lines look up.
  const int cores = Cores();
  // Sequences and the ffmpeg runs take seconds each: fewer repetitions.
  RegisterAll(options.repetitions, std::min(options.repetitions, 3));
  SummariseFrames(summary, cores);
  SummariseEnds(summary);
  SummariseSequences(summary, cores);
  SummariseScaling(summary, cores);
}

}  // namespace lumivane::bench
