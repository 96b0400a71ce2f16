// Decoding a clip through ffmpeg into raw RGBA frames on a pipe.
#include "video/video.h"

namespace video {
namespace {

bool Wide(const VideoReader::Settings& settings) {
  return settings.bits == 16 && settings.deep_source;
}

}  // namespace

VideoReader::VideoReader(const Tools& tools, const std::filesystem::path& file, Settings settings)
    : file_(file),
      settings_(std::move(settings)),
      child_(tools.ffmpeg,
             {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", FileArgument(file), "-map",
              "0:v:0", "-an", "-sn", "-dn", "-vf",
              "fps=" + FormatRate(settings_.rate) + ",scale=" + std::to_string(settings_.width) +
                  ":" + std::to_string(settings_.height),
              "-f", "rawvideo", "-pix_fmt", Wide(settings_) ? "rgba64le" : "rgba", "pipe:1"},
             {.input = false, .output = true}) {
  if (settings_.width < 1 || settings_.height < 1 ||
      (settings_.bits != 8 && settings_.bits != 16)) {
    throw VideoError("cannot decode '" + file.string() + "' to that frame size or depth");
  }
  buffer_.resize(size_t(settings_.width) * size_t(settings_.height) * 4 *
                 (Wide(settings_) ? 2u : 1u));
}

bool VideoReader::Next(imaging::RgbaImage& frame) {
  if (ended_) return false;
  const size_t got = child_.Read(buffer_, settings_.stop);
  if (got < buffer_.size()) {
    ended_ = true;
    const int status = child_.Wait(settings_.stop);
    const std::string name = "'" + file_.string() + "'";
    if (status != 0) {
      const std::string said = child_.ErrorText();
      throw VideoError(
          "cannot decode the clip " + name + ": " +
          (said.empty() ? "ffmpeg exited with status " + std::to_string(status) : said));
    }
    if (got != 0) throw VideoError("cannot decode the clip " + name + ": a frame was cut short");
    return false;
  }
  if (frame.width != settings_.width || frame.height != settings_.height ||
      frame.bits != settings_.bits ||
      frame.samples.size() != size_t(settings_.width) * size_t(settings_.height) * 4) {
    frame = imaging::RgbaImage::Make(settings_.width, settings_.height, settings_.bits);
  }
  if (settings_.bits == 8) {
    for (size_t i = 0; i < frame.samples.size(); ++i) frame.samples[i] = buffer_[i];
  } else if (!Wide(settings_)) {
    for (size_t i = 0; i < frame.samples.size(); ++i)
      frame.samples[i] = uint16_t(buffer_[i] * 257u);
  } else {
    for (size_t i = 0; i < frame.samples.size(); ++i) {
      frame.samples[i] = uint16_t(buffer_[2 * i] | (unsigned(buffer_[2 * i + 1]) << 8));
    }
  }
  ++frames_read_;
  return true;
}

}  // namespace video
