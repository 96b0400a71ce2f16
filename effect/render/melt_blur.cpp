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

bool CpuHasAvx2() {
#if LUMIVANE_BLUR_X86_SIMD
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// The path that runs for a request: the request itself when available, else the best one below.
BlurPath ResolvePath(BlurPath requested) {
#if LUMIVANE_BLUR_X86_SIMD
  if (requested == BlurPath::kScalar) return BlurPath::kScalar;
  if (requested == BlurPath::kSse2) return BlurPath::kSse2;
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

// Rows and columns, on every path, share everything but the walk over the map. repeated_rows is
// RowsRepeatingTheFirst of the map when the caller knows it, else kRepeatsUnknown.
bool BlurPass(BlurPath requested, double radius, PF_EffectWorld* map, Direction direction,
              int32_t repeated_rows) {
  // A radius that is not positive (NaN included) leaves the map as it is.
  if (!(radius > 0.0)) return true;
  const double r = std::min(kRadiusLimit, radius);
  const int32_t n = static_cast<int32_t>(std::floor(r)) + 1;
  const int32_t width = map->width;
  const int32_t height = map->height;
  if (map->data == nullptr || width <= 0 || height <= 0) return true;
  const BlurPath path = VectorPathsFit(*map) ? ResolvePath(requested) : BlurPath::kScalar;

  std::size_t line_floats = std::size_t(std::max(width, height)) + 2;
  if (path != BlurPath::kScalar) {
    line_floats = direction == Direction::kRows ? blur_simd::RowsScratchFloats(width)
                                                : blur_simd::ColumnsScratchFloats(height);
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
  // The rows pass gains nothing from counting repeats itself: it reads every row anyway.
  if (repeated_rows == kRepeatsUnknown) {
    repeated_rows = direction == Direction::kRows ? 1 : RowsRepeatingTheFirst(*map);
  }
  const blur_simd::PassBuffers buffers{kernel.data(), tails.data(), n, line.data(), repeated_rows};
  const bool rows = direction == Direction::kRows;
  if (path == BlurPath::kAvx2) {
    if (rows) {
      blur_simd::BlurRowsAvx2(buffers, map);
    } else {
      blur_simd::BlurColumnsAvx2(buffers, map);
    }
    return false;
  }
  if (path == BlurPath::kSse2) {
    if (rows) {
      blur_simd::BlurRowsSse2(buffers, map);
    } else {
      blur_simd::BlurColumnsSse2(buffers, map);
    }
    return false;
  }
#endif
  ScalarPass(kernel.data(), tails.data(), n, line.data(), map, direction);
  return false;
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
  }
  return false;
}

bool BlurMapRowsUsing(BlurPath path, double radius, PF_EffectWorld* map) {
  return BlurPass(path, radius, map, Direction::kRows, kRepeatsUnknown);
}

bool BlurMapColumnsUsing(BlurPath path, double radius, PF_EffectWorld* map) {
  return BlurPass(path, radius, map, Direction::kColumns, kRepeatsUnknown);
}

bool BlurMeltMapUsing(BlurPath path, double horizontal_radius, double vertical_radius,
                      PF_EffectWorld* map) {
  // Rows that hold the same bits still do after the rows pass, so one count serves both passes.
  const bool blurs = horizontal_radius > 0.0 || vertical_radius > 0.0;
  const int32_t repeated_rows = blurs && map != nullptr && TakesVectorPath(path, *map)
                                    ? RowsRepeatingTheFirst(*map)
                                    : kRepeatsUnknown;
  const bool rows_skipped = BlurPass(path, horizontal_radius, map, Direction::kRows, repeated_rows);
  const bool columns_skipped =
      BlurPass(path, vertical_radius, map, Direction::kColumns, repeated_rows);
  return rows_skipped || columns_skipped;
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

}  // namespace lumivane
