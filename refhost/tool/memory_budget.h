// The memory a render will take, stated before it takes it, and the budget it must fit
// (--memory-limit; by default three quarters of the machine's memory, or of the process's cgroup
// limit where that is lower).
//
// The estimate, in bytes, from measured peaks of the tool (a sixth to a quarter above them, the
// least where the host sums large boxes from its tables, as at Displacement 500):
//   8 per pixel of every layer picture read or made (file pixels are held as 16-bit samples)
//   + for each frame in flight, per pixel of the frame: 8 * P + 10, where P is the world's pixel
//     size (4 at 8 bits, 8 at 16): the output world, the effect's copy of the reveal layer, the
//     layers' worlds at the frame's size, the host's sampling tables, the melt map and its blur,
//     and the frame as a picture for its file (frames are now encoded or packed for the video
//     encoder from the world instead, and a picture made only for a contact sheet: the estimate
//     keeps the picture's 8 bytes as a margin);
//   + for each frame in flight, (8 + P) per pixel of the layer pictures it holds of its own (the
//     frames of clips: as decoded, and as worlds)
//   + the bytes held for the whole run (a transition's last frames of its first clip, as
//     decoded, while it looks for the clip's end).
#ifndef LUMIVANE_REFHOST_TOOL_MEMORY_BUDGET_H
#define LUMIVANE_REFHOST_TOOL_MEMORY_BUDGET_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane_tool {

struct MemoryPlan {
  std::vector<int64_t> layer_pixels;  // of each picture the render holds
  int64_t frame_pixels = 0;           // of the frame the effect renders
  int pixel_bytes = 4;                // 4 at 8 bits, 8 at 16
  int64_t frame_layer_pixels = 0;     // of the layer pictures each frame in flight holds
  uint64_t held_bytes = 0;            // held for the whole run, apart from the frames
};

uint64_t EstimatedBytes(const MemoryPlan& plan, int frames_in_flight);

// Three quarters of the physical memory, or of the cgroup's memory.max where lower; 1 GiB when
// neither can be read.
uint64_t DefaultMemoryLimit();

// "8G", "512M", "1.5G", "300000000" (bytes; K, M, G, T in powers of 1024); nullopt for anything
// else.
std::optional<uint64_t> ParseMemorySize(std::string_view text);
std::string FormatBytes(uint64_t bytes);  // "1.4 GiB"

// The frames in flight that fit the limit, at most wanted; throws ToolError (exit 1) with the
// figure and what would lower it (lowered_by: the options that do) when not even one frame fits.
inline constexpr std::string_view kLoweredByResolution =
    "--resolution half (or third, quarter), --depth 8 or smaller pictures";
int FramesThatFit(const MemoryPlan& plan, int wanted, uint64_t limit, bool limit_given,
                  std::string_view lowered_by = kLoweredByResolution);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_MEMORY_BUDGET_H
