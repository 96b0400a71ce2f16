// The effect's parts through the reference host, in-process: the per-pixel function on its own
// and the host's iterate on 1, 2, 4 ... threads; beside a copy of the frame and the peak loop on
// as many threads. Whole renders and sequences are in transition_bench.cpp.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_registry.h"
#include "host/ansi_math.h"
#include "host/host_pixels.h"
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumivane::bench {
namespace {

using refhost::Depth;
using refhost::HostImage;

// The word goes into benchmark names and summary labels alike; a depth other than k16 reads as
// 8bit.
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
      // The 8-bit branch keeps the low byte of each sample, so the image must then hold samples of
      // 0..255. PicturesFor sees to that by asking for the picture with the bits that match the
      // depth.
      if (depth == Depth::k8) {
        host.Row8(y)[x] =
            PF_Pixel{uint8_t(rgba[3]), uint8_t(rgba[0]), uint8_t(rgba[1]), uint8_t(rgba[2])};
      } else {
        // Adding 32767, just under half the divisor, rounds to the nearest value: 1 gives 65535 /
        // 65535 = 1, 32768 gives 16384 and 65535 gives 32768. The largest sum, 65535 * 32768 +
        // 32767 = 2147483647, still fits in 32 bits.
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

// The pictures of the pixel function: the two demo pictures.
struct Pictures {
  // DemoPictureFrom's picture: the source of the frame copy, the table build and the area samples
  // as well as of the pixel function.
  HostImage input;
  // DemoPictureTo's picture, which only PixelPass uses, for the second layer.
  HostImage reveal;
};

// Pictures are made on the first call for a size and depth and kept until the program ends.
// Entries are never erased, so the returned reference stays valid and later benchmarks of the same
// size pay nothing for it.
const Pictures& PicturesFor(const BenchFrame& frame, Depth depth) {
  static std::map<std::tuple<int32_t, int32_t, int>, std::unique_ptr<Pictures>> cache;
  std::unique_ptr<Pictures>& pictures = cache[{frame.width, frame.height, int(depth)}];
  if (!pictures) {
    const int bits = depth == Depth::k16 ? 16 : 8;
    pictures = std::make_unique<Pictures>(
        Pictures{ToHostImage(imaging::DemoPictureFrom(frame.width, frame.height, bits), depth),
                 ToHostImage(imaging::DemoPictureTo(frame.width, frame.height, bits), depth)});
  }
  return *pictures;
}

std::string CopyName(const BenchFrame& frame, Depth depth) {
  return FrameCopyName(frame, depth == Depth::k16 ? 16 : 8);
}
// The name functions serve both the registration and the summary lines, which find results by
// exact name; a name spelled out by hand in one of the two places would leave the line without a
// result. For k8 and high this gives "pixel/1080p/8bit/high".
std::string PixelName(Depth depth, bool high) {
  return std::string("pixel/1080p/") + DepthName(depth) + "/" + QualityName(high);
}
std::string IterateName(bool melt, int threads) {
  return std::string("iterate/") + (melt ? "melt" : "copy") + "/4k/8bit/t" +
         std::to_string(threads);
}
// One iteration moves one whole frame, just as one iteration of PixelFunction or HostIterate fills
// one, so the summary can divide their times directly.
void CopyFrame(benchmark::State& state, BenchFrame frame, Depth depth) {
  const HostImage& source = PicturesFor(frame, depth).input;
  std::vector<uint8_t> target(source.pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.pixels.data(), target.size());
    // Nothing reads the target, so without these two calls the compiler could drop the copy.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}

// What the render driver hands the per-pixel function, made the same way: the two layers, a
// melt map of the straight edge blurred at the default radius, the light and the scale.
struct PixelPass {
  // The record and the command scopes of the benchmarks hold pointers to this context, so it has
  // to outlive them and stay at its address.
  refhost::detail::CommandContext context;
  refhost::detail::HostWorld input;
  refhost::detail::HostWorld reveal;
  refhost::detail::HostWorld output;
  // An 8-bit world taken for its four bytes a pixel: each pixel holds one float of the melt map
  // instead of four channels.
  refhost::detail::HostWorld map;
  MeltPassRecord record{};

  // The order matters: the quality is set before ResolutionScale reads in_data, and the map is
  // filled before it is blurred. The record comes last, since it takes its pointers and stride
  // from the finished worlds.
  PixelPass(const BenchFrame& frame, Depth depth, bool high) {
    context.command = PF_Cmd_RENDER;
    context.in_data.quality = high ? PF_Quality_HI : PF_Quality_STANDARD;
    const Pictures& pictures = PicturesFor(frame, depth);
    input = WorldFrom(pictures.input, depth);
    reveal = WorldFrom(pictures.reveal, depth);
    output = refhost::detail::MakeHostWorld(frame.width, frame.height, depth);
    map = refhost::detail::MakeHostWorld(frame.width, frame.height, Depth::k8);
    // A hard vertical edge: at a width of 1920, columns 0..959 get 0 and columns 960..1919 get 1.
    // Rows are reached through rowbytes, which need not equal the width times four.
    for (int32_t y = 0; y < frame.height; ++y) {
      float* const row = reinterpret_cast<float*>(static_cast<char*>(map.world.data) +
                                                  std::ptrdiff_t(y) * map.world.rowbytes);
      for (int32_t x = 0; x < frame.width; ++x) row[x] = 2 * x >= frame.width ? 1.0f : 0.0f;
    }
    const double radius = 20.0;  // twice the default "Softness"
    BlurMeltMap(radius, radius, &map.world);

    const ResolutionScale scale(&context.in_data);
    // At radius 20 the third component is min(3, 1.25) = 1.25, the length is sqrt(0.25 + 0.25 +
    // 1.5625), about 1.436, and the unit vector comes to about (-0.348, -0.348, 0.870).
    double light[3] = {-0.5, -0.5, std::min(3.0, radius / 20.0 + 0.25)};
    const double length =
        std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
    for (double& component : light) component /= length;
    std::copy(std::begin(light), std::end(light), record.light);
    record.displacement = 25.0;  // the default "Displacement Amount"
    record.high_quality = high;
    record.map_world = &map.world;
    // The stride counts floats, not bytes, hence the division by 4: 7680 bytes a row are 1920
    // floats.
    record.map_stride = map.world.rowbytes >> 2;
    // The last column and row in full-resolution units: a width of 1920 gives 1919 at an inverse
    // scale of 1 and 3839 at an inverse scale of 2.
    record.max_x = double(frame.width) * scale.inv_scale_x - 1.0;
    record.max_y = double(frame.height) * scale.inv_scale_y - 1.0;
    record.inv_scale_x = scale.inv_scale_x;
    record.inv_scale_y = scale.inv_scale_y;
    record.scale_x_fixed = scale.scale_x_fixed;
    record.scale_y_fixed = scale.scale_y_fixed;
    record.scale_x = scale.scale_x;
    record.scale_y = scale.scale_y;
    record.effect_ref = context.in_data.effect_ref;
    // The record borrows the worlds and the context of this object and owns none of them.
    record.input_samp.src = &input.world;
    record.reveal_samp.src = &reveal.world;
    record.in_data = &context.in_data;
    record.map_width = frame.width;
    record.map_height = frame.height;
  }
  // A copy's record would still point into the object it was copied from, so copying is ruled out.
  PixelPass(const PixelPass&) = delete;
  PixelPass& operator=(const PixelPass&) = delete;

  // Gives the picture the memory layout of a host world. The rows are copied one by one because
  // the two sides may pad their rows differently; only the bytes of the image's own row are taken.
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

  // Pixel has to match the depth the world was made with, as the cast is not checked; y is
  // multiplied as ptrdiff_t so that large worlds do not overflow an int.
  template <class Pixel>
  Pixel* Row(refhost::detail::HostWorld& world, int32_t y) {
    return reinterpret_cast<Pixel*>(static_cast<char*>(world.world.data) +
                                    std::ptrdiff_t(y) * world.world.rowbytes);
  }
};

void PixelFunction(benchmark::State& state, Depth depth, bool high) {
  const BenchFrame frame = k1080p;
  PixelPass pass(frame, depth, high);
  // Declared after pass, so it is destroyed before the context it points to.
  const refhost::detail::CurrentCommandScope scope(&pass.context);
  // The codes of all calls are merged with |=, which keeps a branch out of the pixel loop. The
  // result tells only whether some call failed, not which code it gave.
  PF_Err errors = PF_Err_NONE;
  for (auto _ : state) {
    for (int32_t y = 0; y < frame.height; ++y) {
      // The depth is tested once a row rather than once a pixel, so the choice adds next to
      // nothing to the time per pixel.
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
  // The library multiplies this kind of counter by the iterations and divides it by the time, so
  // the value given is the pixels of one iteration and the result is pixels per second.
  state.counters["pixels"] = benchmark::Counter(double(frame.width) * frame.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// For k16, the table and a box of 7 this gives "sample/4k/16bit/table/w7".
std::string SampleName(Depth depth, bool table, int box) {
  return std::string("sample/4k/") + DepthName(depth) + (table ? "/table/w" : "/direct/w") +
         std::to_string(box);
}

// The lookup that AreaSampling puts into SampleTables::find. It ignores the world it is asked
// about and hands back the table in context, which is right only while a single world is sampled.
const refhost::detail::SummedAreaTable* GiveTable(void* context, const PF_EffectWorld&) {
  return static_cast<const refhost::detail::SummedAreaTable*>(context);
}

// Making a world's summed-area table, one thread: the 4K demo picture's, each in the memory of
// the one before, as the renders of a sequence take theirs from the host's pool.
void TableBuild(benchmark::State& state, Depth depth) {
  const Pictures& pictures = PicturesFor(k4k, depth);
  const refhost::detail::HostWorld world = PixelPass::WorldFrom(pictures.input, depth);
  // The first table is made before the timing starts, so that the first timed build has memory to
  // reuse like the later ones.
  refhost::detail::SummedAreaTable table = refhost::detail::MakeSummedAreaTable(world.world);
  for (auto _ : state) {
    table = refhost::detail::MakeSummedAreaTable(world.world, std::move(table.memory));
    benchmark::DoNotOptimize(table);
  }
  state.counters["pixels"] = benchmark::Counter(double(world.world.width) * world.world.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The host's area sample on its own, one thread: boxes about `box` pixels across (radii of
// box / 2 plus a fraction, as the effect's boxes have) over the demo's first picture, summed
// directly or all from the picture's summed-area table.
void AreaSampling(benchmark::State& state, Depth depth, bool from_table, int box) {
  const Pictures& pictures = PicturesFor(k4k, depth);
  const refhost::detail::HostWorld world = PixelPass::WorldFrom(pictures.input, depth);
  const refhost::detail::SummedAreaTable table = refhost::detail::MakeSummedAreaTable(world.world);
  refhost::detail::SampleTables tables;
  tables.find = &GiveTable;
  tables.context = const_cast<refhost::detail::SummedAreaTable*>(&table);
  // The lowest bound, so that the smallest boxes of the series go through the table too and can be
  // set against the direct sum.
  tables.min_box_pixels = 1;
  constexpr int kPositions = 4096;
  std::vector<std::pair<PF_Fixed, PF_Fixed>> positions;
  uint32_t seed = 12345;
  // Yields a fixed-point number in 0..range - 1. The top 24 bits of the seed act as a fraction of
  // 2^24: with a range of 4 << 16 and seed >> 8 at 8388608, one half, the result is 131072, or 2.0
  // pixels. The product needs 64 bits, and the fixed first seed gives the same numbers in each
  // run.
  const auto next = [&seed](int32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return PF_Fixed(uint64_t(seed >> 8) * uint64_t(range) >> 24);
  };
  // Along four rows, a pixel apart and a few pixels off, as the pixels of an iterate sample.
  for (int i = 0; i < kPositions; ++i) {
    // Index 1023 lands at (2023, 1000) and index 1024 at (1000, 1001), before the random shift of
    // less than 4 pixels. Starting at 1000 keeps even the boxes of 63 well inside a 4K picture.
    const int32_t x = 1000 + i % 1024;
    const int32_t y = 1000 + i / 1024;
    positions.emplace_back((x << 16) + next(4 << 16), (y << 16) + next(4 << 16));
  }
  PF_SampPB block{};
  block.src = const_cast<PF_EffectWorld*>(&world.world);
  // In 16.16 fixed point, box * 32768 is half the box. A box of 3 gives 98304 + 12345 = 110649, a
  // radius of about 1.69 across, and about 1.86 down.
  block.x_radius = PF_Fixed(box * 32768 + 12345);
  block.y_radius = PF_Fixed(box * 32768 + 23456);
  PF_Err errors = PF_Err_NONE;
  for (auto _ : state) {
    for (const auto& [x, y] : positions) {
      if (depth == Depth::k8) {
        PF_Pixel out;
        errors |= refhost::detail::AreaSample8(x, y, &block, &out, from_table ? &tables : nullptr);
        benchmark::DoNotOptimize(out);
      } else {
        PF_Pixel16 out;
        errors |= refhost::detail::AreaSample16(x, y, &block, &out, from_table ? &tables : nullptr);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  if (errors != PF_Err_NONE) state.SkipWithError("the area sample reported an error");
  // One iteration takes every position once, so this reads as samples per second whatever the box
  // size.
  state.counters["samples"] =
      benchmark::Counter(kPositions, benchmark::Counter::kIsIterationInvariantRate);
}

// The host's pow over the highlights' bases h in (0, 1]: the effect's h^128, which comes from
// the table of powers of 128, and h^127.5, which takes the general road 2^(y log2 h) as h^128
// once did.
void HostPow(benchmark::State& state, double exponent) {
  constexpr int kBases = 4096;
  std::vector<double> bases(kBases);
  // The bases fall in even steps from 1.0 to about 0.5001. They are made outside the timed loop,
  // so only the calls are measured.
  for (int i = 0; i < kBases; ++i) bases[size_t(i)] = 1.0 - double(i) / (2.0 * kBases);
  double sum = 0.0;
  for (auto _ : state) {
    // Summing the results and handing the sum to DoNotOptimize keeps the calls from being removed
    // as unused.
    for (const double h : bases) sum += refhost::DeterministicPow(h, exponent);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["calls"] =
      benchmark::Counter(kBases, benchmark::Counter::kIsIterationInvariantRate);
}

// Has the signature of MeltPixel8 so that HostIterate can pass either one; the first argument, the
// record there, is ignored.
PF_Err CopyPixel(void*, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out) {
  *out = *in;
  return PF_Err_NONE;
}

// The host's iterate over a 4K 8-bit frame with a pixel copy (its own cost) or the melt.
void HostIterate(benchmark::State& state, bool melt, int threads) {
  const BenchFrame frame = k4k;
  // Declared before pass, so the pool is destroyed after the context that points to it.
  refhost::detail::ThreadPool pool;
  PixelPass pass(frame, Depth::k8, false);
  pass.context.pool = &pool;
  // The thread count goes to the host through the context. The benchmark itself runs on one
  // thread, unlike PeakOnThreads, which the library starts on several.
  pass.context.threads = threads;
  pass.context.progress = [](int64_t, int64_t) { return true; };
  const refhost::detail::CurrentCommandScope scope(&pass.context);
  const void* table = nullptr;
  // The iterate function is reached through the suite, as a plug-in would reach it. A failure
  // returns before the timed loop, with nothing acquired that would need releasing.
  if (pass.context.basic_suite.AcquireSuite(PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION,
                                            &table) != 0) {
    state.SkipWithError("no iterate suite");
    return;
  }
  const auto* iterate = static_cast<const PF_Iterate8SuiteV1*>(table);
  for (auto _ : state) {
    // The null area stands for the whole frame, and 0 to frame.height is the range of the progress
    // reports. Both pixel functions get the same record and worlds, so the runs differ only in the
    // work per pixel.
    const PF_Err err =
        iterate->iterate(&pass.context.in_data, 0, frame.height, &pass.input.world, nullptr,
                         &pass.record, melt ? &MeltPixel8 : &CopyPixel, &pass.output.world);
    if (err != PF_Err_NONE) {
      state.SkipWithError(("iterate failed: " + refhost::DescribeError(err)).c_str());
      // SkipWithError does not leave the loop by itself. The break still leads to ReleaseSuite
      // below, so the suite is given back after an error too.
      break;
    }
    benchmark::ClobberMemory();
  }
  pass.context.basic_suite.ReleaseSuite(PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION);
  state.counters["pixels"] = benchmark::Counter(double(frame.width) * frame.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void PeakOnThreads(benchmark::State& state) {
  // The same test as in PeakThreadsName, so the name of the benchmark tells which loop ran.
  const bool avx2 = BlurPathAvailable(BlurPath::kAvx2);
  constexpr int64_t kRounds = int64_t(1) << 22;
  for (auto _ : state) {
    // The factor 8 or 4 in the counter below is the number of floats in an AVX2 or SSE2 vector and
    // has to follow this choice: 2^22 rounds of 8 make 33554432 products a stream.
    benchmark::DoNotOptimize(avx2 ? RunPeakLoopAvx2(kRounds) : RunPeakLoopSse2(kRounds));
  }
  // Each thread counts its own products; summed over the threads and divided by the real time,
  // the products of all cores per second.
  state.counters["products"] = benchmark::Counter(
      double(state.iterations()) * double(kRounds * kPeakStreams * (avx2 ? 8 : 4)),
      benchmark::Counter::kIsRate);
}

// Well past the last-level caches of the machines we run on, on every thread at once.
constexpr size_t kMemoryPaceBytes = size_t{48} << 20;

// The sum is returned so that the caller can use it; otherwise the reads could be optimized away.
// Overflow just wraps, as the type is unsigned.
uint64_t SumWords(const uint64_t* words, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += words[i];
  return sum;
}

// Stores that bypass the caches, as the host's large copies make: nothing is read for them.
void StreamWords(uint64_t* words, size_t count, uint64_t value) {
#if defined(__SSE2__)
  const __m128i pair = _mm_set1_epi64x(int64_t(value));
  // Words are written in pairs, and the streaming store needs words to be aligned to 16 bytes.
  // With an odd count the last word would keep its old value; the count used here, kWords, is
  // even.
  for (size_t i = 0; i + 2 <= count; i += 2) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(words + i), pair);
  }
  // Streaming stores are weakly ordered and may linger in write-combining buffers; the fence
  // completes them before the iteration ends, so their cost falls inside the timing.
  _mm_sfence();
#else
  std::fill_n(words, count, value);
#endif
}

void MemoryPace(benchmark::State& state, bool write) {
  // 48 MiB make 6291456 words. Each benchmark thread runs this function with a block of its own,
  // so the memory needed grows with the threads: 8 of them take 384 MiB.
  constexpr size_t kWords = kMemoryPaceBytes / sizeof(uint64_t);
  // new[] aligns for any scalar, 16 bytes here; filled first, so that no page is faulted in
  // while timed.
  const std::unique_ptr<uint64_t[]> words(new uint64_t[kWords]);
  std::fill_n(words.get(), kWords, uint64_t{1});
  // When writing, a new value for each pass; when reading, the running sum that keeps the reads
  // alive.
  uint64_t value = 0;
  for (auto _ : state) {
    if (write) {
      StreamWords(words.get(), kWords, ++value);
    } else {
      value += SumWords(words.get(), kWords);
    }
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
  // Summed over the threads and divided by the real time, as the peak loop's products.
  const double bytes = double(state.iterations()) * double(kMemoryPaceBytes);
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
  // The same pace in 4K worlds of four bytes a pixel: at 3840 x 2160 that is 33177600 bytes, so
  // one pass over the block counts as about 1.52 worlds.
  const double world_bytes = double(k4k.width) * double(k4k.height) * 4.0;
  state.counters["worlds"] = benchmark::Counter(bytes / world_bytes, benchmark::Counter::kIsRate);
}

}  // namespace

int Cores() {
  return refhost::detail::ThreadPool::HardwareThreads();
}

std::string FrameCopyName(const BenchFrame& frame, int bits) {
  return std::string("memcpy/frame/") + frame.name + "/" + (bits == 16 ? "16bit" : "8bit");
}

std::string MemoryPaceName(bool write, int threads) {
  return std::string("memory/") + (write ? "stream_write" : "read") + "/t" +
         std::to_string(threads);
}

// Puts the chosen path into the name, so results from machines with and without AVX2 are not taken
// for the same benchmark.
std::string PeakThreadsName(int threads) {
  return PeakName(BlurPathAvailable(BlurPath::kAvx2) ? BlurPath::kAvx2 : BlurPath::kSse2) + "/t" +
         std::to_string(threads);
}

// Only registers: the benchmarks run later, and the ratio lines added at the end are worked out
// when the reporter finishes. The library copies the arguments, so the loop variables need not
// live on.
void RegisterRenderBenchmarks(SummaryReporter& summary, const BenchOptions& options) {
  const int cores = Cores();
  const int repetitions = options.repetitions;
  // Real time is needed because much of the work happens on pool threads, which the calling
  // thread's CPU time would miss; it is also the time the summary reads. With more than one
  // repetition only the aggregates are reported, among them the median the summary uses.
  const auto aggregate = [](benchmark::internal::Benchmark* benchmark, int count) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(count)
        ->ReportAggregatesOnly(true);
  };

  for (const BenchFrame& frame : {k1080p, k4k}) {
    for (const Depth depth : {Depth::k8, Depth::k16}) {
      aggregate(
          benchmark::RegisterBenchmark(CopyName(frame, depth).c_str(), CopyFrame, frame, depth),
          repetitions);
    }
  }
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool high : {false, true}) {
      aggregate(
          benchmark::RegisterBenchmark(PixelName(depth, high).c_str(), PixelFunction, depth, high),
          repetitions);
    }
  }
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool from_table : {false, true}) {
      for (const int box : {1, 3, 7, 15, 31, 63}) {
        // Set up like aggregate but in microseconds, as a few thousand samples take far less time
        // than a frame. These results get no summary line and show only in the console table.
        benchmark::RegisterBenchmark(SampleName(depth, from_table, box).c_str(), AreaSampling,
                                     depth, from_table, box)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
      }
    }
  }
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    aggregate(benchmark::RegisterBenchmark(
                  (std::string("sample_table/4k/") + DepthName(depth)).c_str(), TableBuild, depth),
              repetitions);
  }
  // The two names are spelled out again in the summary line below and have to stay the same in
  // both places.
  for (const auto& [name, exponent] :
       {std::pair{"pow/h128", 128.0}, std::pair{"pow/h127.5", 127.5}}) {
    benchmark::RegisterBenchmark(name, HostPow, exponent)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  }
  std::vector<int> thread_counts;
  // The powers of two below the core count, then the count itself: 12 cores give 1, 2, 4, 8, 12
  // and 8 cores give 1, 2, 4, 8. The strict < keeps a power of two from being registered twice.
  for (int threads = 1; threads < cores; threads *= 2) thread_counts.push_back(threads);
  thread_counts.push_back(cores);
  for (const int threads : thread_counts) {
    for (const bool melt : {false, true}) {
      aggregate(benchmark::RegisterBenchmark(IterateName(melt, threads).c_str(), HostIterate, melt,
                                             threads),
                repetitions);
    }
    // Here the library starts the threads, each running the whole function, and adds up their
    // counters.
    aggregate(benchmark::RegisterBenchmark(PeakThreadsName(threads).c_str(), PeakOnThreads)
                  ->Threads(threads),
              repetitions);
  }
  std::vector<int> pace_threads = {1};
  // With one core the second entry would register the same names again.
  if (cores > 1) pace_threads.push_back(cores);
  for (const int threads : pace_threads) {
    for (const bool write : {false, true}) {
      aggregate(
          benchmark::RegisterBenchmark(MemoryPaceName(write, threads).c_str(), MemoryPace, write)
              ->Threads(threads),
          repetitions);
    }
  }

  // ---- Summary --------------------------------------------------------------------------------
  const std::string pixel_section = "Per-pixel function, 1080p, one thread: our time / frame copy";
  for (const Depth depth : {Depth::k8, Depth::k16}) {
    for (const bool high : {false, true}) {
      // An empty counter makes the line a ratio of times, and an empty target leaves it unjudged.
      // Each depth is divided by the copy of a frame of its own size.
      summary.AddRatio({pixel_section,
                        std::string(DepthName(depth)) + " " + QualityName(high) + " / frame copy",
                        PixelName(depth, high), CopyName(k1080p, depth), "", ""});
    }
  }
  // Both runs go through the same 4096 bases, so their times compare call for call. The target is
  // met when the table takes at most a tenth of the general road's time.
  summary.AddRatio({"Host pow, one thread, over the highlights' bases: time / the general road's",
                    "h^128 / h^127.5", "pow/h128", "pow/h127.5", "", "<= 0.1"});
  const std::string iterate_section =
      "Host iterate, 4K 8-bit: time / one frame copy, and speed-up over one thread";
  for (const int threads : thread_counts) {
    summary.AddRatio({iterate_section,
                      "copy pixels, " + std::to_string(threads) + " threads / frame copy",
                      IterateName(false, threads), CopyName(k4k, Depth::k8), "", ""});
  }
  for (const int threads : thread_counts) {
    // Naming a counter turns the line into a ratio of rates, where higher is better: 4 threads at
    // 360 million pixels a second against 100 million on one give 3.600. The line for one thread
    // divides a result by itself and reads 1.
    summary.AddRatio(
        {iterate_section,
         "melt, " + std::to_string(threads) + " threads: pixels per second / 1 thread's",
         IterateName(true, threads), IterateName(true, 1), "pixels", ""});
    // The speed-up of pure arithmetic on as many threads, as a measure of what the cores can give
    // the melt line beside it.
    summary.AddRatio({iterate_section,
                      "peak loop, " + std::to_string(threads) + " threads: products / 1 thread's",
                      PeakThreadsName(threads), PeakThreadsName(1), "products", ""});
  }
  // The effect builds and blurs the map on the render's own thread: that thread's share of the
  // memory's pace bounds those steps.
  const std::string memory_section =
      "Memory, bytes a second: the render's one thread / all " + std::to_string(cores) + " threads";
  // On a single core both sides would be the same benchmark. Otherwise 20 GB a second on one
  // thread against 80 on all gives 0.250, one thread's share.
  if (cores > 1) {
    for (const bool write : {false, true}) {
      summary.AddRatio({memory_section, write ? "writes past the caches" : "reads",
                        MemoryPaceName(write, 1), MemoryPaceName(write, cores), "bytes", ""});
    }
  }
}

}  // namespace lumivane::bench
