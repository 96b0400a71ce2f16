// Memory estimates and budgets of renders; see memory_budget.h.
#include "memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "tool_support.h"
#include "transition/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumivane_tool {
namespace {

// Estimates a render's memory and fits the number of frames in flight to a limit. The limit comes
// from ParseMemorySize or DefaultMemoryLimit, and FramesThatFit tries frame counts against
// EstimatedBytes. Sums saturate at UINT64_MAX, so an oversized plan fails the limit.
constexpr uint64_t kGiB = uint64_t(1) << 30;

uint64_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : 0;
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1; 0 stands for an unknown size, which DefaultMemoryLimit handles.
  if (pages <= 0 || page_size <= 0) return 0;
  return uint64_t(pages) * uint64_t(page_size);
#endif
}

// The cgroup (v2) limit of this process, if one is set.
std::optional<uint64_t> CgroupLimit() {
  std::ifstream file("/sys/fs/cgroup/memory.max");
  std::string text;
  // The word "max" means that no limit is set.
  if (!(file >> text) || text == "max") return std::nullopt;
  const std::optional<uint64_t> bytes = transition::ParseUnsigned(text);
  if (!bytes || *bytes == 0) return std::nullopt;
  return bytes;
}

// a * b, saturating: estimates of absurd sizes must not wrap round to small ones.
uint64_t Times(uint64_t a, uint64_t b) {
  // Dividing first tests for overflow without causing it.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

uint64_t Plus(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

uint64_t EstimatedBytes(const MemoryPlan& plan, int frames_in_flight) {
  uint64_t bytes = plan.held_bytes;
  for (int64_t pixels : plan.layer_pixels)
    bytes = Plus(bytes, Times(uint64_t(std::max<int64_t>(pixels, 0)), 8));
  // Grows with each frame in flight. With pixel_bytes 8, a 1920x1080 frame counts 74 bytes a
  // pixel, about 146 MiB, before its layers.
  const uint64_t per_frame = Plus(
      Times(uint64_t(std::max<int64_t>(plan.frame_pixels, 0)), uint64_t(8 * plan.pixel_bytes + 10)),
      Times(uint64_t(std::max<int64_t>(plan.frame_layer_pixels, 0)),
            uint64_t(8 + plan.pixel_bytes)));
  return Plus(bytes, Times(per_frame, uint64_t(std::max(frames_in_flight, 1))));
}

uint64_t DefaultMemoryLimit() {
  uint64_t memory = PhysicalMemory();
  if (const std::optional<uint64_t> cgroup = CgroupLimit()) {
    // An unknown physical size must not win the minimum as 0.
    memory = memory == 0 ? *cgroup : std::min(memory, *cgroup);
  }
  // Dividing before multiplying keeps the product from overflowing.
  return memory == 0 ? kGiB : memory / 4 * 3;
}

std::optional<uint64_t> ParseMemorySize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double unit = 1.0;
  const char last = text.back();
  const std::string_view units = "KMGT";
  // Clearing bit 0x20 makes the letter upper case. For "512M" the index is 1, the unit 2^20 and
  // the result 536870912; without a letter the number is in bytes.
  if (const size_t at = units.find(char(last & ~0x20)); at != units.npos) {
    unit = std::ldexp(1.0, 10 * int(at + 1));
    text.remove_suffix(1);
  }
  const std::optional<double> number = transition::ParseNumber(text);
  // Written as a negated comparison so that NaN is refused too.
  if (!number || !(*number > 0.0)) return std::nullopt;
  const double bytes = std::floor(*number * unit);
  if (!(bytes >= 1.0 && bytes < 1.8e19)) return std::nullopt;  // within uint64_t
  return uint64_t(bytes);
}

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(kGiB));
  } else if (bytes >= (uint64_t(1) << 20)) {
    std::snprintf(text, sizeof text, "%.0f MiB", double(bytes) / double(uint64_t(1) << 20));
  } else {
    std::snprintf(text, sizeof text, "%.0f KiB", double(bytes) / 1024.0);
  }
  return text;
}

int FramesThatFit(const MemoryPlan& plan, int wanted, uint64_t limit, bool limit_given,
                  std::string_view lowered_by) {
  // Counts down from the wanted number, at least 1, so the first fit is the largest. If even one
  // frame is too much, it throws.
  for (int frames = std::max(wanted, 1); frames >= 1; --frames) {
    if (EstimatedBytes(plan, frames) <= limit) return frames;
  }
  throw ToolError("this render needs about " + FormatBytes(EstimatedBytes(plan, 1)) +
                      " of memory, more than the " +
                      (limit_given ? std::string("--memory-limit of ")
                                   : std::string("limit of three quarters of this machine's, ")) +
                      FormatBytes(limit) + "; lower it with " + std::string(lowered_by) +
                      ", or raise --memory-limit",
                  kExitFailure);
}

}  // namespace lumivane_tool
