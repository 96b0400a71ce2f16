// Encoding raw RGBA frames through ffmpeg into a temporary file that is renamed into place.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "video/video.h"

namespace video {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Reserves a fresh name beside file (so the rename stays on one file system); returns it.
fs::path ReserveTemporary(const fs::path& file) {
  static std::atomic<uint64_t> counter{0};
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The extension stays last; this name never has the form of an image write's leftovers,
    // so a folder's cleaning never takes a video that an encoder is still writing.
    const fs::path candidate =
        imaging::TemporaryPathFor(file, counter++, file.extension().string());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      throw VideoError("cannot write " + Quoted(file) + ": cannot create a file in " +
                       Quoted(folder) + ": " + std::strerror(errno));
    }
  }
  throw VideoError("cannot write " + Quoted(file) + ": no free temporary name");
}

// Flushes the finished file to disk before it takes the real name.
int SyncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

VideoWriter::VideoWriter(const Tools& tools, const fs::path& file, Settings settings)
    : file_(file), ffmpeg_(tools.ffmpeg), settings_(std::move(settings)) {
  const auto container = ContainerFor(file);
  if (!container) {
    throw VideoError("cannot write " + Quoted(file) +
                     ": give a video file ending in .mp4, .m4v, .mov, .mkv, .avi, .webm or .mxf");
  }
  container_ = *container;
  if (settings_.width < 1 || settings_.height < 1 ||
      (settings_.bits != 8 && settings_.bits != 16)) {
    throw VideoError("cannot write " + Quoted(file) + ": no frame size or depth");
  }
  for (const auto& problem : {ContainerProblem(settings_.codec, container_),
                              SizeProblem(settings_.codec, settings_.width, settings_.height),
                              RateProblem(container_, settings_.rate)}) {
    if (problem) throw VideoError("cannot write " + Quoted(file) + ": " + *problem);
  }
  try {
    imaging::CheckOutputPath(file, settings_.overwrite);
  } catch (const imaging::ImageError& error) {
    throw VideoError(error.what());
  }
  temporary_ = ReserveTemporary(file);
  try {
    child_.emplace(tools.ffmpeg, EncoderArguments(settings_, *container, temporary_),
                   ChildProcess::Pipes{.input = true, .output = false});
  } catch (...) {
    ::unlink(temporary_.c_str());
    throw;
  }
  buffer_.resize(size_t(settings_.width) * size_t(settings_.height) * 4 *
                 size_t(settings_.bits / 8));
}

VideoWriter::~VideoWriter() {
  if (finished_) return;
  if (child_) child_->Kill();
  RemoveTemporaries();
}

void VideoWriter::RemoveTemporaries() noexcept {
  ::unlink(temporary_.c_str());
  if (!muxed_.empty()) ::unlink(muxed_.c_str());
}

void VideoWriter::Fail(const std::string& what) {
  std::string said;
  if (child_) {
    child_->Kill();
    said = child_->ErrorText();
  }
  RemoveTemporaries();
  finished_ = true;
  throw VideoError("cannot write " + Quoted(file_) + ": " + what + (said.empty() ? "" : ": ") +
                   said);
}

void VideoWriter::Write(const imaging::RgbaImage& frame) {
  if (finished_) throw VideoError("cannot write " + Quoted(file_) + ": the video is finished");
  if (frame.width != settings_.width || frame.height != settings_.height ||
      frame.bits != settings_.bits) {
    Fail("a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
         std::to_string(frame.bits) + " bits does not match the video's " +
         std::to_string(settings_.width) + "x" + std::to_string(settings_.height) + " at " +
         std::to_string(settings_.bits) + " bits");
  }
  PackFrame(frame, buffer_);
  Send(buffer_);
}

void VideoWriter::WritePacked(std::span<const uint8_t> bytes) {
  if (finished_) throw VideoError("cannot write " + Quoted(file_) + ": the video is finished");
  if (bytes.size() != buffer_.size()) {
    Fail("a packed frame of " + std::to_string(bytes.size()) + " bytes does not match the " +
         std::to_string(buffer_.size()) + " of the video's frames");
  }
  Send(bytes);
}

void VideoWriter::Send(std::span<const uint8_t> bytes) {
  if (!child_->Write(bytes, settings_.stop)) {
    const int status = child_->Wait(settings_.stop);
    Fail("the encoder stopped (status " + std::to_string(status) + ")");
  }
  ++frames_written_;
}

void VideoWriter::Finish() {
  if (finished_) throw VideoError("cannot write " + Quoted(file_) + ": the video is finished");
  if (frames_written_ == 0) Fail("no frames to write");
  child_->CloseInput();
  const int status = child_->Wait(settings_.stop);
  if (status != 0) Fail("the encoder failed (status " + std::to_string(status) + ")");
  if (audio_) AddAudio();
  const fs::path& done = muxed_.empty() ? temporary_ : muxed_;
  if (const int error = SyncFile(done); error != 0) Fail(std::strerror(error));
  if (settings_.overwrite) {
    if (::rename(done.c_str(), file_.c_str()) != 0) Fail(std::strerror(errno));
  } else if (::renameat2(AT_FDCWD, done.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) Fail("the file already exists");
    if (errno != EINVAL && errno != ENOSYS) Fail(std::strerror(errno));
    // A file system without an exclusive rename: a hard link refuses an existing file as well.
    if (::link(done.c_str(), file_.c_str()) != 0) {
      Fail(errno == EEXIST ? std::string("the file already exists") : std::strerror(errno));
    }
  }
  RemoveTemporaries();  // the video alone once muxed, or the second name of a linked file
  finished_ = true;
}

// A second ffmpeg run copies the encoded stream beside the audio made from the clips into a
// second temporary file; a stop or a failure removes both.
void VideoWriter::AddAudio() {
  muxed_ = ReserveTemporary(file_);
  Finished run;
  try {
    run =
        RunProgram(ffmpeg_, MuxArguments(temporary_, *audio_, settings_.codec, container_, muxed_),
                   {.output_bytes = size_t(1) << 20, .time = std::nullopt, .stop = settings_.stop});
  } catch (const Stopped&) {
    RemoveTemporaries();
    finished_ = true;
    throw;
  } catch (const VideoError& error) {
    Fail(std::string("cannot add the audio: ") + error.what());
  }
  if (run.status != 0) {
    Fail("cannot add the audio (ffmpeg status " + std::to_string(run.status) + ")" +
         (run.error.empty() ? "" : ": " + run.error));
  }
}

}  // namespace video
