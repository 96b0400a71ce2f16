// The video options of a render as data: clips, overlap, audio, fitting, rate, size, codec and
// encoder, and the programs. Parsed by video_options.cpp, held by RenderOptions.
#ifndef LUMIVANE_REFHOST_TOOL_VIDEO_SETTINGS_H
#define LUMIVANE_REFHOST_TOOL_VIDEO_SETTINGS_H

#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_VIDEO_SETTINGS_H
