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

namespace lumivane_tool {

// --codec: the video library's codecs under their command-line names (video::CodecName); the
// default is h264.
using VideoCodec = video::Codec;

// --audio: what a clip transition does with the clips' audio.
enum class AudioChoice {
  kMix,     // the first clip's crossfaded into the second's over the overlap (the default)
  kFirst,   // the first clip's, fading out over the overlap
  kSecond,  // the second clip's, fading in over the overlap
  kNone,    // no audio stream
};

// --clip-fit: how a clip of another aspect is laid into the output's frames.
using ClipFit = video::Fit;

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
  // --offset SECONDS: where the overlap starts in the first clip, whose frames after the
  // overlap are left out (default: the overlap ends with the first clip).
  std::optional<double> offset_seconds;
  // --from-duration / --to-duration SECONDS: that side is a still picture (its first frame),
  // held for this long.
  std::optional<double> from_duration;
  std::optional<double> to_duration;
  // --audio: unset is mix between clips, and the input clip's audio for a sequence.
  std::optional<AudioChoice> audio;
  ClipFit clip_fit = ClipFit::kFit;  // --clip-fit fit|fill|stretch
  std::optional<FrameRate> fps;      // --fps: the output's rate (default: the first clip's)
  std::optional<FrameSize> size;     // --size WxH: the output's size (default: the first clip's)
  VideoCodec codec = VideoCodec::kH264;          // --codec NAME
  video::EncoderChoices encoder;                 // --crf N, --encoder-preset NAME, --bitrate RATE
  std::optional<std::filesystem::path> ffmpeg;   // --ffmpeg PATH (default: ffmpeg on PATH)
  std::optional<std::filesystem::path> ffprobe;  // --ffprobe PATH (default: beside ffmpeg)
};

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
