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

#include "video/video.h"
#include "video_settings.h"

namespace lumivane_tool {

struct RenderOptions;

// Reads one of the render options this part owns (--overlap, --offset, --from-duration,
// --to-duration, --audio, --clip-fit, --fps, --size, --codec, --crf, --encoder-preset,
// --bitrate, --ffmpeg, --ffprobe, --skip-existing). Returns false when name is none of them.
// Otherwise returns true, with error set for a bad value; take_value gives the option's value, or
// nullopt once it has reported a missing one itself.
bool ParseVideoOption(const std::string& name, bool has_inline_value,
                      const std::function<std::optional<std::string>()>& take_value,
                      RenderOptions& render, std::optional<std::string>& error);

// The checks of the video and farm options against the rest of the command line; the message
// for the first problem found.
std::optional<std::string> CheckVideoCombination(const RenderOptions& render);

// A layer file that ffmpeg decodes (anything but a PNG file, told by its extension).
bool IsClipFile(const std::filesystem::path& file);
// A still picture by its extension (.png, .jpg, .jpeg, .tif, .tiff, .bmp, .webp, .exr, .dpx,
// .tga), which opens or closes a clip transition only for a given duration.
bool IsStillFile(const std::filesystem::path& file);
// An output that ffmpeg encodes (.mp4, .m4v, .mov, .mkv, .avi, .webm, .mxf).
bool IsVideoFile(const std::filesystem::path& file);
// Whether a render needs clips or a video output rather than PNG files alone.
bool UsesVideo(const RenderOptions& render);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_VIDEO_OPTIONS_H
