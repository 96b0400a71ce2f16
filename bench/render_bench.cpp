// The effect through the reference host, in-process: whole renders, the per-pixel function on
// its own, the host's iterate on 1, 2, 4 ... threads, and sequences rendered several frames at a
// time; beside a copy of the frame, the ffmpeg soft wipe (ffmpeg_soft_wipe.sh) and the peak loop
// on as many threads.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_registry.h"
#include "host/host_services.h"
#include "host/host_thread_pool.h"
#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "params/parameters.h"
#include "peak_loop.h"
#include "render/melt_blur.h"
#include "render/melt_pass.h"
#include "render/melt_pixel.h"
#include "render/resolution_scale.h"
#include "summary.h"

extern char** environ;

namespace lumivane::bench {
namespace {

using refhost::Depth;
using refhost::HostImage;

struct Frame {
  const char* name;
  int32_t width;
  int32_t height;
};

constexpr Frame kFrames[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}};
constexpr int64_t kSequenceFrames = 48;

int Cores() {
  return refhost::detail::ThreadPool::HardwareThreads();
}

const char* DepthName(Depth depth) {
  return depth == Depth::k16 ? "16bit" : "8bit";
}
const char* QualityName(bool high) {
  return high ? "high" : "standard";
}

// Host pixels from file samples: alpha, red, green, blue; 16-bit samples to 0..32768.
HostImage ToHostImage(const imaging::RgbaImage& image, Depth depth) {
  HostImage host = HostImage::Make(image.width, image.height, depth);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint16_t* rgba = image.At(x, y);
      if (depth == Depth::k8) {
        host.Row8(y)[x] =
            PF_Pixel{uint8_t(rgba[3]), uint8_t(rgba[0]), uint8_t(rgba[1]), uint8_t(rgba[2])};
      } else {
        const auto world = [](uint16_t sample) {
          return uint16_t((uint32_t(sample) * 32768u + 32767u) / 65535u);
        };
        host.Row16(y)[x] =
            PF_Pixel16{world(rgba[3]), world(rgba[0]), world(rgba[1]), world(rgba[2])};
      }
    }
  }
  return host;
}

// The pictures of a render: the two demo pictures and a left-to-right linear gradient, whose
// melt map at any completion is a straight edge.
struct Pictures {
  HostImage input;
  HostImage reveal;
  HostImage gradient;
};

const Pictures& PicturesFor(const Frame& frame, Depth depth) {
  static std::map<std::tuple<int32_t, int32_t, int>, std::unique_ptr<Pictures>> cache;
  std::unique_ptr<Pictures>& pictures = cache[{frame.width, frame.height, int(depth)}];
  if (!pictures) {
    const int bits = depth == Depth::k16 ? 16 : 8;
    pictures = std::make_unique<Pictures>(Pictures{
        ToHostImage(imaging::DemoPictureFrom(frame.width, frame.height, bits), depth),
        ToHostImage(imaging::DemoPictureTo(frame.width, frame.height, bits), depth),
        ToHostImage(imaging::LinearGradient(frame.width, frame.height, 0.0, bits), depth)});
  }
  return *pictures;
}

// The module built beside this executable, loaded once for the whole run.
refhost::Module* TheModule(benchmark::State& state) {
  static std::unique_ptr<refhost::Module> module;
  static std::string failure;
  if (!module && failure.empty()) {
    try {
      module = refhost::Module::Load(refhost::Module::DefaultModulePath());
    } catch (const std::exception& error) {
      failure = std::string("cannot load the effect module: ") + error.what();
    }
  }
  if (!module) state.SkipWithError(failure.c_str());
  return module.get();
}

// A render at default settings but for "Completion" (0 to 1).
refhost::RenderJob MakeJob(const Pictures& pictures, double completion, Depth depth, bool high,
                           int threads) {
  refhost::RenderJob job;
  job.input = &pictures.input;
  job.layers[PARAM_REVEAL_LAYER] = {refhost::LayerSource::Kind::kImage, &pictures.reveal};
  job.layers[PARAM_GRADIENT_LAYER] = {refhost::LayerSource::Kind::kImage, &pictures.gradient};
  job.sliders[PARAM_COMPLETION] = static_cast<PF_Fixed>(std::lround(completion * 100.0 * 65536.0));
  job.settings.depth = depth;
  job.settings.high_quality = high;
  job.settings.threads = threads;
  job.channels_in_range = true;  // made here in range, as the tool's pictures are
  return job;
}

std::string RenderName(const Frame& frame, Depth depth, bool high, int percent) {
  return std::string("render/") + frame.name + "/" + DepthName(depth) + "/" + QualityName(high) +
         "/c" + std::to_string(percent);
}
std::string FrameCopyName(const Frame& frame, Depth depth) {
  return std::string("memcpy/frame/") + frame.name + "/" + DepthName(depth);
}
std::string PixelName(Depth depth, bool high) {
  return std::string("pixel/1080p/") + DepthName(depth) + "/" + QualityName(high);
}
std::string IterateName(bool melt, int threads) {
  return std::string("iterate/") + (melt ? "melt" : "copy") + "/4k/8bit/t" +
         std::to_string(threads);
}
std::string PeakThreadsName(int threads) {
  return PeakName(BlurPathAvailable(BlurPath::kAvx2)) + "/t" + std::to_string(threads);
}
std::string SequenceName(const Frame& frame, int renders, int threads) {
  return std::string("sequence/") + frame.name + "/" + std::to_string(renders) + "x" +
         std::to_string(threads);
}
std::string WipeName(const Frame& frame, int threads) {
  return std::string("ffmpeg_soft_wipe/") + frame.name + "/t" + std::to_string(threads);
}

void WholeRender(benchmark::State& state, Frame frame, Depth depth, bool high, int percent) {
  refhost::Module* const module = TheModule(state);
  if (module == nullptr) return;
  const refhost::RenderJob job =
      MakeJob(PicturesFor(frame, depth), percent / 100.0, depth, high, 0);
  // Each render takes the memory of the one before, as the tool's renders of a sequence do.
  refhost::RenderOutcome outcome;
  for (auto _ : state) {
    outcome = module->Render(job, std::move(outcome.output));
    if (outcome.code != PF_Err_NONE) {
      state.SkipWithError(("render failed: " + refhost::DescribeError(outcome.code)).c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.output.pixels.data());
  }
}

void CopyFrame(benchmark::State& state, Frame frame, Depth depth) {
  const HostImage& source = PicturesFor(frame, depth).input;
  std::vector<uint8_t> target(source.pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.pixels.data(), target.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}

// What the render driver hands the per-pixel function, made the same way: the two layers, a
// melt map of the straight edge blurred at the default radius, the light and the scale.
struct PixelPass {
  refhost::detail::CommandContext context;
  refhost::detail::HostWorld input;
  refhost::detail::HostWorld reveal;
  refhost::detail::HostWorld output;
  refhost::detail::HostWorld map;
  MeltPassRecord record{};

  PixelPass(const Frame& frame, Depth depth, bool high) {
    context.command = PF_Cmd_RENDER;
    context.in_data.quality = high ? PF_Quality_HI : PF_Quality_STANDARD;
    const Pictures& pictures = PicturesFor(frame, depth);
    input = WorldFrom(pictures.input, depth);
    reveal = WorldFrom(pictures.reveal, depth);
    output = refhost::detail::MakeHostWorld(frame.width, frame.height, depth);
    map = refhost::detail::MakeHostWorld(frame.width, frame.height, Depth::k8);
    for (int32_t y = 0; y < frame.height; ++y) {
      float* const row = reinterpret_cast<float*>(static_cast<char*>(map.world.data) +
                                                  std::ptrdiff_t(y) * map.world.rowbytes);
      for (int32_t x = 0; x < frame.width; ++x) row[x] = 2 * x >= frame.width ? 1.0f : 0.0f;
    }
    const double radius = 20.0;  // twice the default "Softness"
    BlurMeltMap(radius, radius, &map.world);

    const ResolutionScale scale(&context.in_data);
    double light[3] = {-0.5, -0.5, std::min(3.0, radius / 20.0 + 0.25)};
    const double length =
        std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
    for (double& component : light) component /= length;
    std::copy(std::begin(light), std::end(light), record.light);
    record.displacement = 25.0;  // the default "Displacement Amount"
    record.high_quality = high;
    record.map_world = &map.world;
    record.map_stride = map.world.rowbytes >> 2;
    record.max_x = double(frame.width) * scale.inv_scale_x - 1.0;
    record.max_y = double(frame.height) * scale.inv_scale_y - 1.0;
    record.inv_scale_x = scale.inv_scale_x;
    record.inv_scale_y = scale.inv_scale_y;
    record.scale_x_fixed = scale.scale_x_fixed;
    record.scale_y_fixed = scale.scale_y_fixed;
    record.scale_x = scale.scale_x;
    record.scale_y = scale.scale_y;
    record.effect_ref = context.in_data.effect_ref;
    record.input_samp.src = &input.world;
    record.reveal_samp.src = &reveal.world;
    record.in_data = &context.in_data;
    record.map_width = frame.width;
    record.map_height = frame.height;
  }
  PixelPass(const PixelPass&) = delete;
  PixelPass& operator=(const PixelPass&) = delete;

  static refhost::detail::HostWorld WorldFrom(const HostImage& image, Depth depth) {
    refhost::detail::HostWorld world =
        refhost::detail::MakeHostWorld(image.width, image.height, depth, false);
    for (int32_t y = 0; y < image.height; ++y) {
      std::memcpy(static_cast<char*>(world.world.data) + std::ptrdiff_t(y) * world.world.rowbytes,
                  image.pixels.data() + std::size_t(y) * std::size_t(image.row_bytes()),
                  std::size_t(image.row_bytes()));
    }
    return world;
  }

  template <class Pixel>
  Pixel* Row(refhost::detail::HostWorld& world, int32_t y) {
    return reinterpret_cast<Pixel*>(static_cast<char*>(world.world.data) +
                                    std::ptrdiff_t(y) * world.world.rowbytes);
  }
};

void PixelFunction(benchmark::State& state, Depth depth, bool high) {
  const Frame frame{"1080p", 1920, 1080};
  PixelPass pass(frame, depth, high);
  const refhost::detail::CurrentCommandScope scope(&pass.context);
  PF_Err errors = PF_Err_NONE;
  for (auto _ : state) {
    for (int32_t y = 0; y < frame.height; ++y) {
      if (depth == Depth::k8) {
        PF_Pixel* const in = pass.Row<PF_Pixel>(pass.input, y);
        PF_Pixel* const out = pass.Row<PF_Pixel>(pass.output, y);
        for (int32_t x = 0; x < frame.width; ++x) {
          errors |= MeltPixel8(&pass.record, x, y, in + x, out + x);
        }
      } else {
        PF_Pixel16* const in = pass.Row<PF_Pixel16>(pass.input, y);
        PF_Pixel16* const out = pass.Row<PF_Pixel16>(pass.output, y);
        for (int32_t x = 0; x < frame.width; ++x) {
          errors |= MeltPixel16(&pass.record, x, y, in + x, out + x);
        }
      }
    }
    benchmark::ClobberMemory();
  }
  if (errors != PF_Err_NONE) state.SkipWithError("the pixel function reported an error");
  state.counters["pixels"] = benchmark::Counter(double(frame.width) * frame.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

PF_Err CopyPixel(void*, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out) {
  *out = *in;
  return PF_Err_NONE;
}

// The host's iterate over a 4K 8-bit frame with a pixel copy (its own cost) or the melt.
void HostIterate(benchmark::State& state, bool melt, int threads) {
  const Frame frame{"4k", 3840, 2160};
  refhost::detail::ThreadPool pool;
  PixelPass pass(frame, Depth::k8, false);
  pass.context.pool = &pool;
  pass.context.threads = threads;
  pass.context.progress = [](int64_t, int64_t) { return true; };
  const refhost::detail::CurrentCommandScope scope(&pass.context);
  const void* table = nullptr;
  if (pass.context.basic_suite.AcquireSuite(PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION,
                                            &table) != 0) {
    state.SkipWithError("no iterate suite");
    return;
  }
  const auto* iterate = static_cast<const PF_Iterate8SuiteV1*>(table);
  for (auto _ : state) {
    const PF_Err err =
        iterate->iterate(&pass.context.in_data, 0, frame.height, &pass.input.world, nullptr,
                         &pass.record, melt ? &MeltPixel8 : &CopyPixel, &pass.output.world);
    if (err != PF_Err_NONE) {
      state.SkipWithError(("iterate failed: " + refhost::DescribeError(err)).c_str());
      break;
    }
    benchmark::ClobberMemory();
  }
  pass.context.basic_suite.ReleaseSuite(PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION);
  state.counters["pixels"] = benchmark::Counter(double(frame.width) * frame.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void PeakOnThreads(benchmark::State& state) {
  const bool avx2 = BlurPathAvailable(BlurPath::kAvx2);
  constexpr int64_t kRounds = int64_t(1) << 22;
  for (auto _ : state) {
    benchmark::DoNotOptimize(avx2 ? RunPeakLoopAvx2(kRounds) : RunPeakLoopSse2(kRounds));
  }
  // Each thread counts its own products; summed over the threads and divided by the real time,
  // the products of all cores per second.
  state.counters["products"] = benchmark::Counter(
      double(state.iterations()) * double(kRounds * kPeakStreams * (avx2 ? 8 : 4)),
      benchmark::Counter::kIsRate);
}

// A sequence of kSequenceFrames frames with "Completion" from 0 to 100 %, default settings,
// 8 bits: `renders` frames in flight at once, each render's iterate on `threads` threads.
void Sequence(benchmark::State& state, Frame frame, int renders, int threads) {
  refhost::Module* const module = TheModule(state);
  if (module == nullptr) return;
  const Pictures& pictures = PicturesFor(frame, Depth::k8);
  for (auto _ : state) {
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    const auto render_frames = [&] {
      refhost::RenderOutcome outcome;
      for (int64_t number = next++; number < kSequenceFrames && !failed; number = next++) {
        const refhost::RenderJob job =
            MakeJob(pictures, double(number) / (kSequenceFrames - 1), Depth::k8, false, threads);
        try {
          outcome = module->Render(job, std::move(outcome.output));
          if (outcome.code != PF_Err_NONE) failed = true;
        } catch (const std::exception&) {
          failed = true;
        }
      }
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < renders; ++i) workers.emplace_back(render_frames);
    render_frames();
    for (std::thread& worker : workers) worker.join();
    if (failed) {
      state.SkipWithError("a frame of the sequence failed");
      break;
    }
  }
  state.counters["frames"] =
      benchmark::Counter(double(kSequenceFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Seconds that ffmpeg_soft_wipe.sh takes for this many frames, or a negative value on failure.
double TimeSoftWipe(const Frame& frame, int64_t frames, int threads) {
  const std::string script = std::string(LUMIVANE_BENCH_SOURCE_DIR) + "/ffmpeg_soft_wipe.sh";
  std::vector<std::string> arguments = {"/bin/sh",
                                        script,
                                        std::to_string(frame.width),
                                        std::to_string(frame.height),
                                        std::to_string(frames),
                                        std::to_string(threads)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1.0;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1.0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One frame of the soft wipe in steady state: the time of 50 frames less that of 2, over 48, so
// that ffmpeg's start-up is not counted against it.
void SoftWipe(benchmark::State& state, Frame frame, int threads) {
  for (auto _ : state) {
    const double short_run = TimeSoftWipe(frame, 2, threads);
    const double long_run = TimeSoftWipe(frame, 50, threads);
    if (short_run < 0.0 || long_run < 0.0) {
      state.SkipWithError("ffmpeg_soft_wipe.sh failed (is ffmpeg installed?)");
      break;
    }
    state.SetIterationTime(std::max(1e-9, (long_run - short_run) / 48.0));
  }
  state.counters["frames"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void RegisterRenderBenchmarks(SummaryReporter& summary, const BenchOptions& options) {
  const int cores = Cores();
  const int repetitions = options.repetitions;
  // Sequences and the ffmpeg runs take seconds each: fewer repetitions.
  const int slow_repetitions = std::min(repetitions, 3);
  const auto aggregate = [](benchmark::internal::Benchmark* benchmark, int count) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(count)
        ->ReportAggregatesOnly(true);
  };

  for (const Frame& frame : kFrames) {
    for (const Depth depth : {Depth::k8, Depth::k16}) {
      aggregate(benchmark::RegisterBenchmark(FrameCopyName(frame, depth).c_str(), CopyFrame, frame,
                                             depth),
                repetitions);
      for (const bool high : {false, true}) {
        for (const int percent : {0, 50, 100}) {
          aggregate(benchmark::RegisterBenchmark(RenderName(frame, depth, high, percent).c_str(),
                                                 WholeRender, frame, depth, high, percent),
                    repetitions);
        }
      }
    }
    for (const int threads : {1, cores}) {
      benchmark::internal::Benchmark* const wipe =
          benchmark::RegisterBenchmark(WipeName(frame, threads).c_str(), SoftWipe, frame, threads);
      wipe->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
      wipe->Repetitions(slow_repetitions)->ReportAggregatesOnly(true);
    }
  }
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool high : {false, true}) {
      aggregate(
          benchmark::RegisterBenchmark(PixelName(depth, high).c_str(), PixelFunction, depth, high),
          repetitions);
    }
  }
  std::vector<int> thread_counts;
  for (int threads = 1; threads < cores; threads *= 2) thread_counts.push_back(threads);
  thread_counts.push_back(cores);
  for (const int threads : thread_counts) {
    for (const bool melt : {false, true}) {
      aggregate(benchmark::RegisterBenchmark(IterateName(melt, threads).c_str(), HostIterate, melt,
                                             threads),
                repetitions);
    }
    aggregate(benchmark::RegisterBenchmark(PeakThreadsName(threads).c_str(), PeakOnThreads)
                  ->Threads(threads),
              repetitions);
  }
  // One core; every core as one frame per core; every core as three frames at a time, each
  // iterate spread over a third of the cores; and what the tool does with every core: up to six
  // frames at a time on the shared pool, each iterate on every core but the other renders'.
  std::vector<std::pair<int, int>> sequence_layouts = {
      {1, 1}, {cores, 1}, {3, std::max(1, cores / 3)}};
  if (const int in_flight = std::min(6, cores / 2); in_flight > 3) {
    sequence_layouts.emplace_back(in_flight, cores - in_flight + 1);
  }
  for (const Frame& frame : kFrames) {
    for (const auto& [renders, threads] : sequence_layouts) {
      benchmark::internal::Benchmark* const sequence = benchmark::RegisterBenchmark(
          SequenceName(frame, renders, threads).c_str(), Sequence, frame, renders, threads);
      sequence->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      sequence->Repetitions(slow_repetitions)->ReportAggregatesOnly(true);
    }
  }

  // ---- Summary --------------------------------------------------------------------------------
  for (const Frame& frame : kFrames) {
    const bool target_frame = std::string(frame.name) == "4k";
    const std::string section =
        std::string("Render, ") + frame.name + ", all threads: our time / peer's time (speed-up)";
    for (const Depth depth : {Depth::k8, Depth::k16}) {
      for (const bool high : {false, true}) {
        for (const int percent : {0, 100}) {
          summary.AddRatio({section,
                            std::string(DepthName(depth)) + " " + QualityName(high) +
                                ", Completion " + std::to_string(percent) + " % / frame copy",
                            RenderName(frame, depth, high, percent), FrameCopyName(frame, depth),
                            "", "<= 1.5"});
        }
        summary.AddRatio({section,
                          std::string(DepthName(depth)) + " " + QualityName(high) +
                              ", Completion 50 % / ffmpeg soft wipe frame, all threads",
                          RenderName(frame, depth, high, 50), WipeName(frame, cores), "",
                          target_frame && depth == Depth::k8 && !high ? "<= 1.0" : ""});
      }
    }
  }
  const std::string pixel_section = "Per-pixel function, 1080p, one thread: our time / frame copy";
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool high : {false, true}) {
      summary.AddRatio({pixel_section,
                        std::string(DepthName(depth)) + " " + QualityName(high) + " / frame copy",
                        PixelName(depth, high), FrameCopyName(kFrames[0], depth), "", ""});
    }
  }
  const std::string iterate_section =
      "Host iterate, 4K 8-bit: time / one frame copy, and speed-up over one thread";
  for (const int threads : thread_counts) {
    summary.AddRatio({iterate_section,
                      "copy pixels, " + std::to_string(threads) + " threads / frame copy",
                      IterateName(false, threads), FrameCopyName(kFrames[1], Depth::k8), "", ""});
  }
  for (const int threads : thread_counts) {
    summary.AddRatio(
        {iterate_section,
         "melt, " + std::to_string(threads) + " threads: pixels per second / 1 thread's",
         IterateName(true, threads), IterateName(true, 1), "pixels", ""});
    summary.AddRatio({iterate_section,
                      "peak loop, " + std::to_string(threads) + " threads: products / 1 thread's",
                      PeakThreadsName(threads), PeakThreadsName(1), "products", ""});
  }
  for (const Frame& frame : kFrames) {
    const std::string section = std::string("Sequence of 48 frames, ") + frame.name +
                                ", default settings, 8 bits: frames per second";
    for (const auto& [renders, threads] : sequence_layouts) {
      if (renders == 1 && threads == 1) continue;
      const std::string layout =
          std::to_string(renders) + " renders x " + std::to_string(threads) + " threads";
      RatioLine speed_up{section,
                         layout + ": speed-up over one core / peak loop's",
                         SequenceName(frame, renders, threads),
                         SequenceName(frame, 1, 1),
                         "frames",
                         ">= 0.70"};
      speed_up.divisor_numerator = PeakThreadsName(cores);
      speed_up.divisor_denominator = PeakThreadsName(1);
      speed_up.divisor_counter = "products";
      summary.AddRatio(speed_up);
      summary.AddRatio({section, layout + " / ffmpeg soft wipe, all threads",
                        SequenceName(frame, renders, threads), WipeName(frame, cores), "frames",
                        ">= 2.0"});
    }
    summary.AddRatio({section, "1 render x 1 thread / ffmpeg soft wipe, 1 thread",
                      SequenceName(frame, 1, 1), WipeName(frame, 1), "frames", ""});
  }
}

}  // namespace lumivane::bench
