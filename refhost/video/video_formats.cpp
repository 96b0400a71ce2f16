// What a video file's name asks for, and the encoder arguments for each codec and container;
// no process is started here.
#include "video/video.h"

namespace video {
namespace {

namespace fs = std::filesystem;

std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

bool HoldsFfv1(const std::string& container) {
  return container == "matroska" || container == "avi";
}

}  // namespace

std::string FileArgument(const fs::path& file) {
  return "file:" + file.string();
}

std::optional<std::string> ContainerFor(const fs::path& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".mp4" || extension == ".m4v") return "mp4";
  if (extension == ".mov") return "mov";
  if (extension == ".mkv") return "matroska";
  if (extension == ".avi") return "avi";
  return std::nullopt;
}

std::vector<std::string> EncoderArguments(const VideoWriter::Settings& settings,
                                          const std::string& container, const fs::path& output) {
  std::vector<std::string> arguments = {
      "-hide_banner", "-nostdin",
      "-loglevel",    "error",
      "-f",           "rawvideo",
      "-pix_fmt",     settings.bits == 16 ? "rgba64le" : "rgba",
      "-video_size",  std::to_string(settings.width) + "x" + std::to_string(settings.height),
      "-framerate",   FormatRate(settings.rate),
      "-i",           "pipe:0",
      "-map",         "0:v:0"};
  auto add = [&](std::initializer_list<const char*> more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
  };
  if (settings.codec == Codec::kLossless && HoldsFfv1(container)) {
    add({"-c:v", "ffv1", "-level", "3", "-g", "1", "-pix_fmt"});
    arguments.push_back(settings.bits == 16 ? "rgba64le" : "bgra");
  } else if (settings.codec == Codec::kLossless) {
    add({"-c:v", "libx264rgb", "-qp", "0", "-preset", "medium", "-pix_fmt", "rgb24"});
  } else {
    // 4:2:0 needs even sides: an odd one gets a copy of its last line or column.
    if (settings.width % 2 != 0 || settings.height % 2 != 0) {
      arguments.insert(arguments.end(),
                       {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0,fillborders=right=" +
                                   std::to_string(settings.width % 2) + ":bottom=" +
                                   std::to_string(settings.height % 2) + ":mode=smear"});
    }
    add({"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p"});
  }
  if (container == "mp4" || container == "mov") add({"-movflags", "+faststart"});
  arguments.insert(arguments.end(), {"-f", container, "-y", FileArgument(output)});
  return arguments;
}

}  // namespace video
