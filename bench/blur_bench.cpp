// The melt-map blur on every path, beside its peers on the same map in the same run: OpenCV's
// separable filter with the same taps and clamp-to-edge border, a plain copy of the map's bytes,
// and the register-only multiply+add loop.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_registry.h"
#include "peak_loop.h"
#include "render/melt_blur.h"
#include "summary.h"

namespace lumivane::bench {
namespace {

// Selects the direction being timed. In OurBlur it picks the blur function to call, in OpenCvBlur
// it picks which direction gets the real taps, and in ProductsPerPass it picks the matching work
// count, so a new value needs a branch in all three.
enum class Pass { kRows, kColumns, kBoth };
// PristineMap branches on these and also casts them to int as half of its cache key.
enum class MapKind { kNoise, kLinear, kSlanted };

struct Frame {
  const char* name;
  int32_t width;
  int32_t height;
};

// The widths must differ from each other, because PristineMap caches by kind and width alone: a
// second frame of the same width but another height would be handed the first one's map. The name
// "4k" is also matched as text when the summary targets are set.
constexpr Frame kFrames[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}};
// The default "Softness" of 10 and the largest of 100 give these blur radii.
constexpr double kRadii[] = {20.0, 200.0};
// Tangent of 30 degrees: the slanted edge moves about 0.577 columns for each row, so over the 540
// rows above the centre of a 1080p frame it moves about 312 columns.
constexpr double kTan30 = 0.57735026918962576;

const char* PassName(Pass pass) {
  switch (pass) {
    case Pass::kRows:
      return "rows";
    case Pass::kColumns:
      return "columns";
    case Pass::kBoth:
      return "both";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can still warn when a new enumerator is left out.
  return "?";
}

const char* MapName(MapKind kind) {
  switch (kind) {
    case MapKind::kNoise:
      return "noise";
    case MapKind::kLinear:
      return "linear";
    case MapKind::kSlanted:
      return "slanted";
  }
  return "?";
}

const char* PathName(BlurPath path) {
  switch (path) {
    case BlurPath::kScalar:
      return "scalar";
    case BlurPath::kSse2:
      return "sse2";
    case BlurPath::kAvx2:
      return "avx2";
    case BlurPath::kAvx512:
      return "avx512";
    case BlurPath::kBest:
      return "best";
  }
  return "?";
}

// Maps built once per kind and size. Noise: every value independent in [0, 1], so no window is
// uniform. Linear: the melt map of a left-to-right gradient at half completion, a straight
// vertical edge with exact 0 on the left and 1 on the right. Slanted: the same edge turned by 30
// degrees through the centre, as a slanted gradient gives: no two rows alike, but each band of
// columns holds one value down to where the edge crosses it.
const std::vector<float>& PristineMap(MapKind kind, const Frame& frame) {
  // Static, so the maps outlive each benchmark run, and std::map keeps references to its elements
  // valid when others are inserted. The callers can therefore hold the returned reference while
  // further maps are built.
  static std::map<std::pair<int, int32_t>, std::vector<float>> maps;
  // The first lookup of a key inserts an empty vector, which the next line reads as "not built
  // yet".
  std::vector<float>& map = maps[{static_cast<int>(kind), frame.width}];
  if (!map.empty()) return map;
  map.resize(std::size_t(frame.width) * std::size_t(frame.height));
  // The fixed seed gives the same noise on each run of the program, so timings from separate runs
  // refer to the same data.
  std::mt19937 random(20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      float& value = map[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)];
      if (kind == MapKind::kNoise) {
        value = unit(random);
      } else if (kind == MapKind::kLinear) {
        // Doubling x avoids halving the width: at 1920 columns, x = 959 gives 1918 and 0, and x =
        // 960 gives 1920 and 1.
        value = 2 * x >= frame.width ? 1.0f : 0.0f;
      } else {
        // Signed horizontal distance from the slanted edge, which passes through the centre pixel.
        // In row 0 of a 1080p frame the second term is -540 * 0.577 = -311.8, so the ones start at
        // column 960 + 312 = 1272; they start further left in each lower row.
        const double along = double(x - frame.width / 2) + double(y - frame.height / 2) * kTan30;
        value = along >= 0.0 ? 1.0f : 0.0f;
      }
    }
  }
  return map;
}

// Radius 20 gives 21 taps on each side and a kernel of 2 * 21 + 1 = 43 taps; radius 200 gives 201
// and 403.
int32_t TapsPerSide(double radius) {
  return static_cast<int32_t>(std::floor(radius)) + 1;
}

// Products (each a multiply and an add) that ClampedTap forms for every output of a line.
double ProductsPerLine(int64_t count, int64_t n) {
  double products = 0.0;
  const int64_t last = count - 1;
  for (int64_t j = 0; j < count; ++j) {
    // Taps past the edge all read the edge sample and count as one product, so a side costs the
    // samples it really has, at least 1 and at most n. With n = 21, output 0 costs 1 + 1 + 21 = 23
    // products, output 5 costs 1 + 5 + 21 = 27, and one far from both edges costs the full 43. A
    // line of 1920 adds up to 82100 rather than 43 * 1920 = 82560.
    const int64_t left = j > 1 ? j : 1;
    const int64_t right = last - j > 1 ? last - j : 1;
    products += double(1 + (left < n ? left : n) + (right < n ? right : n));
  }
  return products;
}

// A row pass filters `height` lines of `width` samples, and a column pass the reverse. Our blur
// and OpenCV's are both credited with this count, so their product rates differ only by their
// times.
double ProductsPerPass(Pass pass, const Frame& frame, double radius) {
  const int64_t n = TapsPerSide(radius);
  const double rows = double(frame.height) * ProductsPerLine(frame.width, n);
  const double columns = double(frame.width) * ProductsPerLine(frame.height, n);
  return pass == Pass::kRows ? rows : pass == Pass::kColumns ? columns : rows + columns;
}

// Gives names such as "blur/both/avx2/noise/4k/r20". Registration and the summary's ratios both
// build their names here, so the two stay in step. The radius is cut to a whole number: 20.0 and
// 20.5 would yield the same name.
std::string BlurName(Pass pass, BlurPath path, MapKind kind, const Frame& frame, double radius) {
  return std::string("blur/") + PassName(pass) + "/" + PathName(path) + "/" + MapName(kind) + "/" +
         frame.name + "/r" + std::to_string(static_cast<int>(radius));
}

// Holds no map kind because OpenCvBlur runs on the noise map alone; the summary's linear sections
// therefore compare our linear time with OpenCV's noise time.
std::string OpenCvName(Pass pass, bool all_threads, const Frame& frame, double radius) {
  return std::string("opencv/") + PassName(pass) + (all_threads ? "/all_threads/" : "/1_thread/") +
         frame.name + "/r" + std::to_string(static_cast<int>(radius));
}

std::string CopyName(const Frame& frame) {
  return std::string("memcpy/") + frame.name;
}

// The set-up ahead of the loop, including the first build of the pristine map, falls outside the
// measured time.
void OurBlur(benchmark::State& state, Pass pass, BlurPath path, MapKind kind, Frame frame,
             double radius) {
  const std::vector<float>& pristine = PristineMap(kind, frame);
  std::vector<float> map(pristine.size());
  PF_EffectWorld world{};
  world.width = frame.width;
  world.height = frame.height;
  // Rows are packed without padding at 4 bytes a float, 7680 bytes at 1080p, which lets a single
  // memcpy restore the whole map.
  world.rowbytes = frame.width * 4;
  // The world only points into the vector, so the map must not be resized while the world is in
  // use.
  world.data = map.data();
  for (auto _ : state) {
    // The blur works in place: every pass starts from the same map.
    state.PauseTiming();
    std::memcpy(map.data(), pristine.data(), pristine.size() * sizeof(float));
    state.ResumeTiming();
    // The whole blur as the render runs it, which shares what it learns between the passes.
    bool skipped = false;
    if (pass == Pass::kBoth) {
      skipped = BlurMeltMapUsing(path, radius, radius, &world);
    } else if (pass == Pass::kRows) {
      skipped = BlurMapRowsUsing(path, radius, &world);
    } else {
      skipped = BlurMapColumnsUsing(path, radius, &world);
    }
    // A pass that did no work would otherwise be reported as an extremely fast one. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (skipped) {
      state.SkipWithError("the blur did nothing");
      break;
    }
    // Together these two calls make the compiler treat the blurred floats as read, so the writes
    // to them cannot be dropped.
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  // The library multiplies this per-iteration count by the iterations and divides by the time. A
  // 1080p row pass at radius 20 is 1080 * 82100 = 88.7 million products, so 10 ms a pass would
  // show as about 8.9 billion a second.
  state.counters["products"] = benchmark::Counter(ProductsPerPass(pass, frame, radius),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// The same symmetric 2 n + 1 taps as our blur, clamped to the edge, on a single-channel float
// map; one-tap kernels in the other direction for a single pass.
void OpenCvBlur(benchmark::State& state, Pass pass, bool all_threads, Frame frame, double radius) {
  // This setting belongs to the whole process, not to this benchmark, so it is made on each entry
  // and put back to all CPUs at the end.
  cv::setNumThreads(all_threads ? cv::getNumberOfCPUs() : 1);
  const std::vector<float>& pristine = PristineMap(MapKind::kNoise, frame);
  cv::Mat source(frame.height, frame.width, CV_32F);
  // One copy is enough because a matrix that allocates its own storage is continuous, with no gaps
  // between rows.
  std::memcpy(source.ptr<float>(), pristine.data(), pristine.size() * sizeof(float));
  cv::Mat blurred;
  const int32_t n = TapsPerSide(radius);
  std::vector<float> kernel(std::size_t(n) + 2);
  std::vector<float> tails(std::size_t(n) + 2);
  BuildFalloffKernel(kernel.data(), tails.data(), static_cast<float>(radius), n);
  cv::Mat taps(1, 2 * n + 1, CV_32F);
  // Mirrors the one-sided kernel about the centre: with n = 21, kernel[0] lands at position 21 and
  // kernel[21] at both 0 and 42.
  for (int32_t i = -n; i <= n; ++i) taps.at<float>(0, n + i) = kernel[std::size_t(std::abs(i))];
  // A single tap of 1 leaves its direction unchanged, which turns the separable filter into a
  // one-direction pass.
  const cv::Mat one(1, 1, CV_32F, cv::Scalar(1.0));
  const cv::Mat& along_rows = pass == Pass::kColumns ? one : taps;
  const cv::Mat& along_columns = pass == Pass::kRows ? one : taps;
  for (auto _ : state) {
    // The result goes to a separate matrix, so the source stays intact and needs no restoring
    // between iterations, unlike in OurBlur. The anchor of (-1, -1) means the kernel's centre.
    cv::sepFilter2D(source, blurred, CV_32F, along_rows, along_columns, cv::Point(-1, -1), 0.0,
                    cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(blurred.data);
    benchmark::ClobberMemory();
  }
  state.counters["products"] = benchmark::Counter(ProductsPerPass(pass, frame, radius),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  cv::setNumThreads(cv::getNumberOfCPUs());
}

void CopyMap(benchmark::State& state, Frame frame) {
  const std::vector<float>& source = PristineMap(MapKind::kNoise, frame);
  std::vector<float> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  // One 1080p copy counts 1920 * 1080 * 4 = 8294400 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() * sizeof(float)));
}

constexpr int64_t kPeakRounds = int64_t(1) << 22;

// Floats per vector: 512, 256 or 128 bits divided by 32. The choice must follow RunPeakLoop's, or
// the product count would not match the loop that ran.
int64_t PeakLanes(BlurPath width) {
  return width == BlurPath::kAvx512 ? 16 : width == BlurPath::kAvx2 ? 8 : 4;
}

// The caller must pass a width the processor has; RegisterBlurBenchmarks registers the two wider
// loops only after BlurPathAvailable accepts them.
float RunPeakLoop(BlurPath width, int64_t rounds) {
  if (width == BlurPath::kAvx512) return RunPeakLoopAvx512(rounds);
  if (width == BlurPath::kAvx2) return RunPeakLoopAvx2(rounds);
  return RunPeakLoopSse2(rounds);
}

void PeakLoop(benchmark::State& state, BlurPath width) {
  for (auto _ : state) benchmark::DoNotOptimize(RunPeakLoop(width, kPeakRounds));
  // On AVX2 this is 4194304 rounds * 8 streams * 8 lanes = 268435456 products per iteration. The
  // counter carries the same name as the blurs' so that the summary can divide one rate by the
  // other.
  state.counters["products"] =
      benchmark::Counter(double(kPeakRounds * kPeakStreams * PeakLanes(width)),
                         benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

std::string PeakName(BlurPath width) {
  return std::string("peak/") + PathName(width);
}

void RegisterBlurBenchmarks(SummaryReporter& summary, const BenchOptions& options) {
  // The vector widths this processor runs, narrowest first; the widest is what renders take.
  std::vector<BlurPath> widths = {BlurPath::kSse2};
  // The order matters: widths.back() is taken as the widest path below, so wider ones must be
  // appended last.
  for (const BlurPath wider : {BlurPath::kAvx2, BlurPath::kAvx512}) {
    if (BlurPathAvailable(wider)) widths.push_back(wider);
  }
  const BlurPath best = widths.back();
  std::vector<BlurPath> paths = {BlurPath::kScalar};
  paths.insert(paths.end(), widths.begin(), widths.end());

  for (const BlurPath width : widths) {
    benchmark::RegisterBenchmark(PeakName(width).c_str(), PeakLoop, width)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(options.repetitions)
        ->ReportAggregatesOnly(true);
  }

  for (const Frame& frame : kFrames) {
    benchmark::RegisterBenchmark(CopyName(frame).c_str(), CopyMap, frame)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(options.repetitions)
        ->ReportAggregatesOnly(true);
    for (const double radius : kRadii) {
      for (const Pass pass : {Pass::kRows, Pass::kColumns, Pass::kBoth}) {
        for (const bool all_threads : {false, true}) {
          benchmark::RegisterBenchmark(OpenCvName(pass, all_threads, frame, radius).c_str(),
                                       OpenCvBlur, pass, all_threads, frame, radius)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->Repetitions(options.repetitions)
              ->ReportAggregatesOnly(true);
        }
        for (const MapKind kind : {MapKind::kNoise, MapKind::kLinear, MapKind::kSlanted}) {
          // The slanted map only as the render blurs it, both passes.
          if (kind == MapKind::kSlanted && pass != Pass::kBoth) continue;
          for (const BlurPath path : paths) {
            // The scalar reference takes seconds per 4K pass: once is enough to compare.
            const bool scalar = path == BlurPath::kScalar;
            if (scalar && !options.scalar) continue;
            benchmark::internal::Benchmark* const benchmark =
                benchmark::RegisterBenchmark(BlurName(pass, path, kind, frame, radius).c_str(),
                                             OurBlur, pass, path, kind, frame, radius);
            benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
            // The scalar figure is thus one sample, while the vector paths report aggregates over
            // the repetitions.
            if (scalar) {
              benchmark->Iterations(1);
            } else {
              benchmark->Repetitions(options.repetitions)->ReportAggregatesOnly(true);
            }
          }
        }
      }
    }
  }

  // The summary, in the order a reader checks the figures.
  for (const Frame& frame : kFrames) {
    for (const double radius : kRadii) {
      const std::string where =
          std::string(frame.name) + ", radius " + std::to_string(static_cast<int>(radius));
      // Compared as std::string because == on two const char pointers would compare addresses, not
      // text.
      const bool target_frame = std::string(frame.name) == "4k";
      // Any limit between the two radii, 20 and 200, separates them; it selects which target
      // applies.
      const bool wide_radius = radius > 100.0;
      for (const MapKind kind : {MapKind::kNoise, MapKind::kLinear}) {
        const std::string section = std::string("Blur, ") + where + ", " + MapName(kind) +
                                    " map: our time / peer's time (speed-up)";
        for (const Pass pass : {Pass::kBoth, Pass::kRows, Pass::kColumns}) {
          for (const BlurPath path : paths) {
            const std::string ours = BlurName(pass, path, kind, frame, radius);
            const std::string label = std::string(PassName(pass)) + " " + PathName(path);
            std::string target;
            if (target_frame && kind == MapKind::kNoise && pass == Pass::kBoth && path == best) {
              target = wide_radius ? "<= 0.200 (5x)" : "<= 0.400 (2.5x)";
            }
            summary.AddRatio({section, label + " / OpenCV 1 thread", ours,
                              OpenCvName(pass, false, frame, radius), "", target});
            summary.AddRatio({section, label + " / OpenCV all threads", ours,
                              OpenCvName(pass, true, frame, radius), "", ""});
            if (pass == Pass::kBoth) {
              summary.AddRatio(
                  {section, label + " / memcpy of the map", ours, CopyName(frame), "", ""});
            }
          }
        }
        // These ratios set our blur against itself on the same path, so they show what uniform
        // stretches of the map save. They sit inside the linear branch so that each is added once
        // per path and not again for the noise section.
        if (kind == MapKind::kLinear) {
          for (const BlurPath path : paths) {
            std::string target;
            if (target_frame && path == best)
              target = wide_radius ? "<= 0.333 (3x)" : "<= 0.100 (10x)";
            summary.AddRatio(
                {section, std::string("both ") + PathName(path) + ": linear map / noise map",
                 BlurName(Pass::kBoth, path, MapKind::kLinear, frame, radius),
                 BlurName(Pass::kBoth, path, MapKind::kNoise, frame, radius), "", target});
            summary.AddRatio({section,
                              std::string("both ") + PathName(path) + ": slanted map / noise map",
                              BlurName(Pass::kBoth, path, MapKind::kSlanted, frame, radius),
                              BlurName(Pass::kBoth, path, MapKind::kNoise, frame, radius), "", ""});
          }
        }
      }
      const std::string peak_section =
          std::string("Blur, ") + where + ", noise map: products per second / peak loop's";
      // Each vector path against the ceiling of its own width, the scalar one against the widest.
      for (const BlurPath path : paths) {
        const BlurPath width = path == BlurPath::kScalar ? best : path;
        for (const Pass pass : {Pass::kBoth, Pass::kRows, Pass::kColumns}) {
          std::string target;
          // Here a higher ratio is better, since rates are divided and not times: 90 billion
          // products a second against a peak of 120 billion gives 0.75.
          if (target_frame && wide_radius && path == best && pass == Pass::kBoth) {
            target = ">= 0.75";
          }
          summary.AddRatio({peak_section,
                            std::string(PassName(pass)) + " " + PathName(path) + " / " +
                                PeakName(width) + " peak",
                            BlurName(pass, path, MapKind::kNoise, frame, radius), PeakName(width),
                            "products", target});
        }
      }
      // The peak loop runs on one thread, so the all-threads line can rise above 1.
      for (const bool all_threads : {false, true}) {
        summary.AddRatio({peak_section,
                          std::string("both OpenCV ") + (all_threads ? "all threads" : "1 thread") +
                              " / " + PeakName(best) + " peak",
                          OpenCvName(Pass::kBoth, all_threads, frame, radius), PeakName(best),
                          "products", ""});
      }
    }
  }
}

}  // namespace lumivane::bench
