// The render options for video clips and farm chunks: their data, their parsing, and the checks
// that need several of them together. RenderOptions holds them as one block (video and
// skip_existing), so presets can save and load them as a group.
#ifndef LUMIVANE_REFHOST_TOOL_VIDEO_OPTIONS_H
#define LUMIVANE_REFHOST_TOOL_VIDEO_OPTIONS_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumivane_tool {

enum class VideoCodec {
  kH264,      // libx264, yuv420p (the default)
  kLossless,  // FFV1 in .mkv/.avi; x264 RGB at -qp 0 in .mp4/.mov
};

struct FrameRate {
  int64_t num = 0;
  int64_t den = 1;
  bool operator==(const FrameRate&) const = default;
};

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct VideoOptions {
  // A transition between two clips: the end of clip_from into the start of clip_to over
  // overlap_seconds (--from CLIP --to CLIP --overlap SECONDS).
  std::optional<std::filesystem::path> clip_from;
  std::optional<std::filesystem::path> clip_to;
  std::optional<double> overlap_seconds;
  std::optional<FrameRate> fps;   // --fps: the output's rate (default: the first clip's)
  std::optional<FrameSize> size;  // --size WxH: the output's size (default: the first clip's)
  VideoCodec codec = VideoCodec::kH264;          // --codec h264|lossless
  std::optional<std::filesystem::path> ffmpeg;   // --ffmpeg PATH (default: ffmpeg on PATH)
  std::optional<std::filesystem::path> ffprobe;  // --ffprobe PATH (default: beside ffmpeg)
};

struct RenderOptions;

// Reads one of the render options this part owns (--overlap, --fps, --size, --codec, --ffmpeg,
// --ffprobe, --skip-existing). Returns false when name is none of them. Otherwise returns true,
// with error set for a bad value; take_value gives the option's value, or nullopt once it has
// reported a missing one itself.
bool ParseVideoOption(const std::string& name, bool has_inline_value,
                      const std::function<std::optional<std::string>()>& take_value,
                      RenderOptions& render, std::optional<std::string>& error);

// The checks of the video and farm options against the rest of the command line; the message
// for the first problem found.
std::optional<std::string> CheckVideoCombination(const RenderOptions& render);

// A layer file that ffmpeg decodes (anything but a PNG file, told by its extension).
bool IsClipFile(const std::filesystem::path& file);
// An output that ffmpeg encodes (.mp4, .m4v, .mov, .mkv, .avi).
bool IsVideoFile(const std::filesystem::path& file);
// Whether a render needs clips or a video output rather than PNG files alone.
bool UsesVideo(const RenderOptions& render);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_VIDEO_OPTIONS_H
