// Builds without POSIX processes and pipes (Windows): every way to start ffmpeg fails with a
// message saying so, and the rest of the tool works as before.
#include "video/video.h"

namespace video {
namespace {

// Being noreturn lets the functions below that return a value end with this call and no return
// statement.
[[noreturn]] void Unavailable() {
  throw VideoError(
      "clips and videos need ffmpeg run through pipes, which this build of lumivane does not do "
      "yet; use the Linux build");
}

}  // namespace

std::filesystem::path FindProgram(std::string_view, const char*) {
  Unavailable();
}

Tools FindTools(const std::optional<std::filesystem::path>&,
                const std::optional<std::filesystem::path>&) {
  Unavailable();
}

// Throws before an object exists, so the members below never have a process from this constructor
// to act on; they give plain failure values instead of throwing.
ChildProcess::ChildProcess(const std::filesystem::path&, const std::vector<std::string>&, Pipes) {
  Unavailable();
}
ChildProcess::~ChildProcess() = default;
bool ChildProcess::Write(std::span<const uint8_t>, const std::function<bool()>&) {
  return false;
}
// Zero bytes is less than a frame, which VideoReader takes as the end of the decoder's output.
size_t ChildProcess::Read(std::span<uint8_t>, const std::function<bool()>&) {
  return 0;
}
void ChildProcess::CloseInput() {}
// Nonzero, since VideoReader and VideoWriter take status 0 as success.
int ChildProcess::Wait(const std::function<bool()>&) {
  return 255;
}
void ChildProcess::Kill() {}
std::string ChildProcess::ErrorText() const {
  return {};
}

Finished RunProgram(const std::filesystem::path&, const std::vector<std::string>&,
                    const RunLimits&) {
  Unavailable();
}

// Throws before any temporary file is reserved, so the defaulted destructor has nothing to remove.
VideoWriter::VideoWriter(const Tools&, const std::filesystem::path&, Settings) {
  Unavailable();
}
VideoWriter::~VideoWriter() = default;
void VideoWriter::Fail(const std::string&) {
  Unavailable();
}
void VideoWriter::Write(const imaging::RgbaImage&) {
  Unavailable();
}
void VideoWriter::WritePacked(std::span<const uint8_t>) {
  Unavailable();
}
void VideoWriter::Finish() {
  Unavailable();
}

}  // namespace video
