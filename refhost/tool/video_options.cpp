// Parsing and checking the render options for video clips and farm chunks.
#include "video_options.h"

#include <cmath>

#include "options.h"
#include "video/video.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

constexpr double kMaxOverlapSeconds = 3600.0;
constexpr int32_t kMaxSide = 16384;

std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

std::optional<FrameSize> ParseSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == text.npos) return std::nullopt;
  const auto width = ParseInteger(text.substr(0, x));
  const auto height = ParseInteger(text.substr(x + 1));
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxSide || *height > kMaxSide) {
    return std::nullopt;
  }
  return FrameSize{int32_t(*width), int32_t(*height)};
}

bool SetsCompletion(const RenderOptions& render) {
  for (const SliderSetting& slider : render.sliders) {
    std::string name = slider.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (name == "completion") return true;
  }
  return false;
}

}  // namespace

bool IsClipFile(const fs::path& file) {
  return !file.empty() && LowerExtension(file) != ".png";
}

bool IsVideoFile(const fs::path& file) {
  return video::ContainerFor(file).has_value();
}

bool UsesVideo(const RenderOptions& render) {
  auto clip_layer = [](const LayerChoice& layer) {
    return layer.kind == LayerChoice::Kind::kFile && IsClipFile(layer.file);
  };
  return render.video.clip_from || render.video.clip_to || IsClipFile(render.input) ||
         clip_layer(render.reveal) || clip_layer(render.gradient) || IsVideoFile(render.output);
}

bool ParseVideoOption(const std::string& name, bool has_inline_value,
                      const std::function<std::optional<std::string>()>& take_value,
                      RenderOptions& render, std::optional<std::string>& error) {
  VideoOptions& video = render.video;
  if (name == "--skip-existing") {
    if (has_inline_value) error = name + " takes no value";
    render.skip_existing = true;
    return true;
  }
  if (name == "--overlap") {
    if (const auto v = take_value()) {
      const auto seconds = ParseNumber(*v);
      if (!seconds || !(*seconds > 0.0) || *seconds > kMaxOverlapSeconds) {
        error = "--overlap takes the transition's length in seconds, more than 0 and at most 3600";
      } else {
        video.overlap_seconds = *seconds;
      }
    }
    return true;
  }
  if (name == "--fps") {
    if (const auto v = take_value()) {
      const auto rate = video::ParseRate(*v);
      if (!rate) {
        error = "--fps takes a frame rate such as 25, 30000/1001 or 29.97 (at most 1000)";
      } else {
        video.fps = FrameRate{rate->num, rate->den};
      }
    }
    return true;
  }
  if (name == "--size") {
    if (const auto v = take_value()) {
      const auto size = ParseSize(*v);
      if (!size) {
        error = "--size takes WIDTHxHEIGHT in pixels, each 1 to " + std::to_string(kMaxSide) +
                ", as in --size 1280x720";
      } else {
        video.size = *size;
      }
    }
    return true;
  }
  if (name == "--codec") {
    if (const auto v = take_value()) {
      if (*v == "h264") {
        video.codec = VideoCodec::kH264;
      } else if (*v == "lossless") {
        video.codec = VideoCodec::kLossless;
      } else {
        error = "--codec takes h264 or lossless";
      }
    }
    return true;
  }
  if (name == "--ffmpeg" || name == "--ffprobe") {
    if (const auto v = take_value()) {
      if (v->empty()) {
        error = name + " needs a program name or path";
      } else {
        (name == "--ffmpeg" ? video.ffmpeg : video.ffprobe) = *v;
      }
    }
    return true;
  }
  return false;
}

std::optional<std::string> CheckVideoCombination(const RenderOptions& render) {
  const VideoOptions& video = render.video;
  const bool clips = video.clip_from || video.clip_to;
  if (clips) {
    if (!video.clip_from || !video.clip_to || render.completion_from || render.completion_to) {
      return "a transition between clips takes two: --from CLIP --to CLIP (numbers after --from "
             "and --to set a sequence's \"Completion\")";
    }
    if (!video.overlap_seconds) {
      return "a transition between clips needs its length: --overlap SECONDS";
    }
    if (!render.input.empty() || render.reveal.kind != LayerChoice::Kind::kDeclaredDefault) {
      return "in a transition between clips the --from clip is the effect's own layer and the "
             "--to clip the layer to reveal; drop -i and --reveal";
    }
    if (render.frame_count || render.frames) {
      return "a transition between clips takes its frames from the clips and the overlap; drop "
             "-n and --frames";
    }
    if (SetsCompletion(render)) {
      return "a transition between clips runs \"Completion\" from 0 to 100 % over the overlap; "
             "drop -c";
    }
  } else if (video.overlap_seconds) {
    return "--overlap is the length of a transition between clips: --from CLIP --to CLIP";
  }
  if (video.size && !clips && !IsClipFile(render.input)) {
    return "--size sets the size of a render from clips; a picture given with -i sets its own";
  }
  if (render.output.empty()) return std::nullopt;  // reported with the other options
  const bool video_output = IsVideoFile(render.output);
  if (!video_output && video.codec != VideoCodec::kH264) {
    return "--codec chooses a video output's encoding; -o names no video file (.mp4, .m4v, "
           ".mov, .mkv, .avi)";
  }
  const bool pattern = FramePattern::LooksLikePattern(render.output);
  if (render.skip_existing && !pattern) {
    return "--skip-existing keeps frames already written; it needs numbered PNG files, as in "
           "-o 'frame_%04d.png'";
  }
  if ((clips || (IsClipFile(render.input) && !render.frame_count)) && !pattern && !video_output) {
    return "the render takes every frame of a clip; give -o a video file (.mp4, .mkv, ...) or a "
           "numbered pattern such as 'frame_%04d.png'";
  }
  return std::nullopt;
}

}  // namespace lumivane_tool
