#include "render/melt_blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/global_memory.h"
#include "render/melt_blur_simd.h"

namespace lumivane {
namespace {

constexpr double kRadiusLimit = 1000.0;

// One GlobalAlloc'd, zero-filled float buffer, freed on every path out of the pass.
class ScratchFloats {
 public:
  explicit ScratchFloats(std::size_t count)
      : memory_(GlobalAlloc(GMEM_ZEROINIT, count * sizeof(float))) {}
  ~ScratchFloats() {
    if (memory_ != nullptr) GlobalFree(memory_);
  }
  ScratchFloats(const ScratchFloats&) = delete;
  ScratchFloats& operator=(const ScratchFloats&) = delete;

  float* data() const { return static_cast<float*>(memory_); }

 private:
  HGLOBAL memory_;
};

enum class Direction { kRows, kColumns };

// The processor's answer includes the system's: a set whose registers the system does not save
// is reported missing.
bool CpuHasAvx2() {
#if LUMIVANE_BLUR_X86_SIMD
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if LUMIVANE_BLUR_X86_SIMD
  return __builtin_cpu_supports("avx512f") != 0;
#else
  return false;
#endif
}

// The path that runs for a request: the request itself when available, else the best one below.
BlurPath ResolvePath(BlurPath requested) {
#if LUMIVANE_BLUR_X86_SIMD
  if (requested == BlurPath::kScalar) return BlurPath::kScalar;
  if (requested == BlurPath::kSse2) return BlurPath::kSse2;
  if (requested != BlurPath::kAvx2 && CpuHasAvx512()) return BlurPath::kAvx512;
  return CpuHasAvx2() ? BlurPath::kAvx2 : BlurPath::kSse2;
#else
  static_cast<void>(requested);
  return BlurPath::kScalar;
#endif
}

// The vector passes write whole rows of floats and blur a strip of columns at once, which the
// scalar order matches only when rows are float-aligned and do not overlap.
bool VectorPathsFit(const PF_EffectWorld& map) {
  if (map.rowbytes % 4 != 0) return false;
  const int64_t stride = map.rowbytes / 4;
  return map.height == 1 || (stride < 0 ? -stride : stride) >= map.width;
}

void ScalarPass(const float* kernel, const float* tails, int32_t n, float* buffer,
                PF_EffectWorld* map, Direction direction) {
  const int32_t width = map->width;
  const int32_t height = map->height;
  char* const base = static_cast<char*>(map->data);
  const std::ptrdiff_t rowbytes = map->rowbytes;
  if (direction == Direction::kRows) {
    for (int32_t y = 0; y < height; ++y) {
      float* const row = reinterpret_cast<float*>(base + std::ptrdiff_t(y) * rowbytes);
      std::memcpy(buffer, row, std::size_t(width) * sizeof(float));
      for (int32_t x = 0; x < width; ++x) {
        row[x] = ClampedTap(x, width, buffer, kernel, tails, n);
      }
    }
  } else {
    float* const first = reinterpret_cast<float*>(base);
    const std::ptrdiff_t stride = map->rowbytes >> 2;
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t i = 0; i < height; ++i) buffer[i] = first[x + std::ptrdiff_t(i) * stride];
      for (int32_t y = 0; y < height; ++y) {
        first[x + std::ptrdiff_t(y) * stride] = ClampedTap(y, height, buffer, kernel, tails, n);
      }
    }
  }
}

// How many rows from the top hold the bits of the first: the first row that differs anywhere,
// or the height. One walk through the map in memory order.
int32_t RowsRepeatingTheFirst(const PF_EffectWorld& map) {
  const char* const first = static_cast<const char*>(map.data);
  const std::size_t row_bytes = std::size_t(map.width) * sizeof(float);
  for (int32_t y = 1; y < map.height; ++y) {
    if (std::memcmp(first + std::ptrdiff_t(y) * map.rowbytes, first, row_bytes) != 0) return y;
  }
  return map.height;
}

// Whether the vector paths will blur this map (the count of repeating rows is theirs alone).
bool TakesVectorPath(BlurPath requested, const PF_EffectWorld& map) {
  return map.data != nullptr && map.width > 0 && map.height > 0 && VectorPathsFit(map) &&
         ResolvePath(requested) != BlurPath::kScalar;
}

constexpr int32_t kRepeatsUnknown = -1;

// What a pass is asked beyond its radius, and what it found. repeated_rows is
// RowsRepeatingTheFirst of the map when the caller knows it, else kRepeatsUnknown. A vector rows
// pass given a source builds the map's rows as it goes; it then sets built and puts the count of
// repeating rows that it found in repeated_rows. A pass that ends before its kernel runs (no
// scratch) builds nothing.
struct PassRequest {
  Direction direction;
  int32_t repeated_rows;
  const MapRowSource* source;
  bool built;
};

#if LUMIVANE_BLUR_X86_SIMD
// The vector passes of a resolved path other than kScalar.
int32_t RunRowsPass(BlurPath path, const blur_simd::PassBuffers& buffers, PF_EffectWorld* map) {
  if (path == BlurPath::kAvx512) return blur_simd::BlurRowsAvx512(buffers, map);
  if (path == BlurPath::kAvx2) return blur_simd::BlurRowsAvx2(buffers, map);
  return blur_simd::BlurRowsSse2(buffers, map);
}

void RunColumnsPass(BlurPath path, const blur_simd::PassBuffers& buffers, PF_EffectWorld* map) {
  if (path == BlurPath::kAvx512) {
    blur_simd::BlurColumnsAvx512(buffers, map);
  } else if (path == BlurPath::kAvx2) {
    blur_simd::BlurColumnsAvx2(buffers, map);
  } else {
    blur_simd::BlurColumnsSse2(buffers, map);
  }
}
#endif

// Rows and columns, on every path, share everything but the walk over the map.
bool BlurPass(BlurPath requested, double radius, PF_EffectWorld* map, PassRequest& request) {
  // A radius that is not positive (NaN included) leaves the map as it is.
  if (!(radius > 0.0)) return true;
  const double r = std::min(kRadiusLimit, radius);
  const int32_t n = static_cast<int32_t>(std::floor(r)) + 1;
  const int32_t width = map->width;
  const int32_t height = map->height;
  if (map->data == nullptr || width <= 0 || height <= 0) return true;
  const BlurPath path = VectorPathsFit(*map) ? ResolvePath(requested) : BlurPath::kScalar;
  const bool rows = request.direction == Direction::kRows;

  std::size_t line_floats = std::size_t(std::max(width, height)) + 2;
  if (path != BlurPath::kScalar) {
    line_floats =
        rows ? blur_simd::RowsScratchFloats(width) : blur_simd::ColumnsScratchFloats(height);
  }

  // Each buffer is taken in the order the pass needs it; any that cannot be had ends the pass
  // with the map unchanged, and the guards give back those already taken.
  const ScratchFloats kernel(std::size_t(n) + 2);
  if (kernel.data() == nullptr) return true;
  const ScratchFloats tails(std::size_t(n) + 2);
  if (tails.data() == nullptr) return true;
  BuildFalloffKernel(kernel.data(), tails.data(), static_cast<float>(r), n);
  const ScratchFloats line(line_floats);
  if (line.data() == nullptr) return true;

#if LUMIVANE_BLUR_X86_SIMD
  if (path != BlurPath::kScalar) {
    // The rows pass gains nothing from counting repeats itself: it reads every row anyway.
    int32_t repeated_rows = request.repeated_rows;
    if (repeated_rows == kRepeatsUnknown) repeated_rows = rows ? 1 : RowsRepeatingTheFirst(*map);
    const MapRowSource* const source = rows ? request.source : nullptr;
    const blur_simd::PassBuffers buffers{kernel.data(), tails.data(),  n,
                                         line.data(),   repeated_rows, source};
    if (rows) {
      repeated_rows = RunRowsPass(path, buffers, map);
    } else {
      RunColumnsPass(path, buffers, map);
    }
    if (source != nullptr) {
      request.built = true;
      request.repeated_rows = repeated_rows;
    }
    return false;
  }
#endif
  ScalarPass(kernel.data(), tails.data(), n, line.data(), map, request.direction);
  return false;
}

// Both passes, the map built from the source first where there is one. Rows that hold the same
// bits still do after the rows pass, so one count of them serves both: counted before the rows
// pass, or found by it as it builds the rows.
bool BlurBothPasses(BlurPath path, const MapRowSource* source, double horizontal_radius,
                    double vertical_radius, PF_EffectWorld* map) {
  const auto build_whole_map = [&] {
    if (source == nullptr || map == nullptr) return;
    source->build(source->context, 0, map->height, static_cast<float*>(map->data), map->rowbytes);
  };
  const bool vector = map != nullptr && TakesVectorPath(path, *map);
  const bool builds_as_it_goes = source != nullptr && horizontal_radius > 0.0 && vector;
  if (!builds_as_it_goes) build_whole_map();
  const bool blurs = horizontal_radius > 0.0 || vertical_radius > 0.0;
  PassRequest rows{Direction::kRows, kRepeatsUnknown, builds_as_it_goes ? source : nullptr, false};
  if (!builds_as_it_goes && blurs && vector) rows.repeated_rows = RowsRepeatingTheFirst(*map);
  const bool rows_skipped = BlurPass(path, horizontal_radius, map, rows);
  if (builds_as_it_goes && !rows.built) build_whole_map();  // the rows pass had no scratch
  PassRequest columns{Direction::kColumns, rows.repeated_rows, nullptr, false};
  const bool columns_skipped = BlurPass(path, vertical_radius, map, columns);
  return rows_skipped || columns_skipped;
}

}  // namespace

void BuildFalloffKernel(float* kernel, float* tails, float radius, int32_t n) {
  const float outer = radius + 1.0f;
  const float inverse = 1.0f / outer;
  kernel[0] = 1.0f;
  float sum = 0.5f;
  for (int32_t i = 1; i <= n + 1; ++i) {
    const float c = (outer - static_cast<float>(i)) * inverse;
    float weight;
    if (c <= 0.0f) {
      weight = 0.0f;
    } else if (c >= 1.0f) {
      weight = 1.0f;
    } else {
      weight = (3.0f - (c + c)) * (c * c);
    }
    kernel[i] = weight;
    sum = sum + weight;
  }
  const float scale = 0.5f / sum;
  for (int32_t i = 0; i <= n + 1; ++i) kernel[i] = kernel[i] * scale;
  float tail = 0.0f;
  for (int32_t k = n + 1; k >= 1; --k) {
    tail = tail + kernel[k];
    tails[k] = tail;
  }
}

float ClampedTap(int32_t j, int32_t count, const float* line, const float* kernel,
                 const float* tails, int32_t n) {
  const int32_t last = count - 1;
  float sum = line[j] * kernel[0];
  int32_t p = j == 0 ? 0 : j - 1;
  for (int32_t i = 1; i <= n; ++i) {
    if (p == 0) {
      sum = sum + tails[i] * line[0];
      break;
    }
    sum = sum + kernel[i] * line[p];
    p = p - 1;
  }
  p = j == last ? last : j + 1;
  for (int32_t i = 1; i <= n; ++i) {
    if (p == last) {
      sum = sum + tails[i] * line[last];
      break;
    }
    sum = sum + kernel[i] * line[p];
    p = p + 1;
  }
  return sum;
}

namespace blur_simd {

std::size_t RowsScratchFloats(int32_t width) {
  // The strip of transposed rows and the strip of their outputs.
  return 2 * std::size_t(width) * kMaxStripLanes + kAlignSlackFloats;
}

std::size_t ColumnsScratchFloats(int32_t height) {
  // The band's strips, their outputs, and a 32-bit mask per row of the strips that changed it.
  return (2 * kMaxBandColumns + 1) * std::size_t(height) + kAlignSlackFloats;
}

}  // namespace blur_simd

bool BlurPathAvailable(BlurPath path) {
  switch (path) {
    case BlurPath::kScalar:
    case BlurPath::kBest:
      return true;
    case BlurPath::kSse2:
      return ResolvePath(BlurPath::kSse2) == BlurPath::kSse2;
    case BlurPath::kAvx2:
      return ResolvePath(BlurPath::kAvx2) == BlurPath::kAvx2;
    case BlurPath::kAvx512:
      return ResolvePath(BlurPath::kAvx512) == BlurPath::kAvx512;
  }
  return false;
}

bool BlurMapRowsUsing(BlurPath path, double radius, PF_EffectWorld* map) {
  PassRequest request{Direction::kRows, kRepeatsUnknown, nullptr, false};
  return BlurPass(path, radius, map, request);
}

bool BlurMapColumnsUsing(BlurPath path, double radius, PF_EffectWorld* map) {
  PassRequest request{Direction::kColumns, kRepeatsUnknown, nullptr, false};
  return BlurPass(path, radius, map, request);
}

bool BlurMeltMapUsing(BlurPath path, double horizontal_radius, double vertical_radius,
                      PF_EffectWorld* map) {
  return BlurBothPasses(path, nullptr, horizontal_radius, vertical_radius, map);
}

bool BuildAndBlurMeltMapUsing(BlurPath path, const MapRowSource& source, double horizontal_radius,
                              double vertical_radius, PF_EffectWorld* map) {
  return BlurBothPasses(path, &source, horizontal_radius, vertical_radius, map);
}

bool BlurMapRows(double radius, PF_EffectWorld* map) {
  return BlurMapRowsUsing(BlurPath::kBest, radius, map);
}

bool BlurMapColumns(double radius, PF_EffectWorld* map) {
  return BlurMapColumnsUsing(BlurPath::kBest, radius, map);
}

bool BlurMeltMap(double horizontal_radius, double vertical_radius, PF_EffectWorld* map) {
  return BlurMeltMapUsing(BlurPath::kBest, horizontal_radius, vertical_radius, map);
}

bool BuildAndBlurMeltMap(const MapRowSource& source, double horizontal_radius,
                         double vertical_radius, PF_EffectWorld* map) {
  return BuildAndBlurMeltMapUsing(BlurPath::kBest, source, horizontal_radius, vertical_radius, map);
}

}  // namespace lumivane
