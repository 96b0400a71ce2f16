// Decoding a clip through ffmpeg into raw RGBA frames on a pipe.
#include "video/video.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace video {
namespace {

// Faults fresh memory in before the decoder's bytes are read into it: one call for the whole
// frame instead of a fault for each page in the middle of a pipe read, which holds the pipe
// from the decoder meanwhile. Best effort: older kernels lack it, and then the reads fault.
void PopulateForWriting(FrameBytes& bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto begin = (uintptr_t(bytes.data()) + page - 1) / page * page;
  const auto end = uintptr_t(bytes.data() + bytes.size()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

bool Wide(const VideoReader::Settings& settings) {
  return settings.bits == 16 && settings.deep_source;
}

// The YUV to RGB conversion: the source's matrix and range, or what players take for an
// untagged clip. ffmpeg's own conversion would take BT.601 for any untagged clip.
std::string ToRgb(const VideoReader::Settings& settings) {
  const std::string pixels = Wide(settings) ? "rgba64le" : "rgba";
  if (!IsYuvFormat(settings.source_pixel_format)) return "format=" + pixels;
  const ColorTags& tags = settings.source_color;
  std::string matrix = settings.source_height >= 720 ? "bt709" : "bt601";
  if (tags.space == "bt709" || tags.space == "smpte170m" || tags.space == "smpte240m" ||
      tags.space == "fcc") {
    matrix = tags.space;
  } else if (tags.space == "bt470bg") {
    matrix = "bt470";
  } else if (tags.space == "bt2020nc" || tags.space == "bt2020c") {
    matrix = "bt2020";
  }
  std::string range;
  if (tags.range == "tv" || tags.range == "pc") range = ":in_range=" + tags.range;
  return "scale=in_color_matrix=" + matrix + range + ",format=" + pixels;
}

// Laying the frames into the output's size, in RGB so that a margin is black whatever the
// source's range.
std::string Layout(const VideoReader::Settings& settings) {
  const std::string w = std::to_string(settings.width);
  const std::string h = std::to_string(settings.height);
  switch (settings.fit) {
    case Fit::kStretch:
      return "scale=" + w + ":" + h;
    case Fit::kFit:
      return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
             ":(ow-iw)/2:(oh-ih)/2:color=black";
    case Fit::kFill:
      return "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h;
  }
  return "scale=" + w + ":" + h;
}

}  // namespace

std::string VideoReader::Filters(const Settings& settings) {
  const std::string rate =
      settings.first_frame_only ? "" : "fps=" + FormatRate(settings.rate) + ",";
  return rate + ToRgb(settings) + "," + Layout(settings) + ",setsar=1";
}

namespace {

std::vector<std::string> DecoderArguments(const std::filesystem::path& file,
                                          const VideoReader::Settings& settings) {
  std::vector<std::string> arguments = {"-hide_banner",
                                        "-nostdin",
                                        "-loglevel",
                                        "error",
                                        "-i",
                                        FileArgument(file),
                                        "-map",
                                        "0:v:0",
                                        "-an",
                                        "-sn",
                                        "-dn",
                                        "-vf",
                                        VideoReader::Filters(settings)};
  if (settings.first_frame_only) arguments.insert(arguments.end(), {"-frames:v", "1"});
  arguments.insert(arguments.end(),
                   {"-f", "rawvideo", "-pix_fmt", Wide(settings) ? "rgba64le" : "rgba", "pipe:1"});
  return arguments;
}

}  // namespace

// Two raw frames: the reader's thread fills one while Next converts the other. Frames handed out
// by NextRaw are replaced by fresh memory, which a second thread faults in meanwhile, so that the
// reader's thread only copies from the pipe.
struct VideoReader::ReadAhead {
  struct Filled {
    FrameBytes bytes;
    size_t got = 0;  // a whole frame, or less at the decoder's end
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FrameBytes> empty;
  std::deque<Filled> filled;
  bool finished = false;  // the thread has read the decoder's end or failed
  std::exception_ptr failure;
  std::atomic<bool> quit{false};
  std::thread thread;
  int fresh_wanted = 0;  // buffers the preparing thread is to add to empty
  std::thread preparer;
};

VideoReader::VideoReader(const Tools& tools, const std::filesystem::path& file, Settings settings)
    : file_(file),
      settings_(std::move(settings)),
      child_(tools.ffmpeg, DecoderArguments(file, settings_), {.input = false, .output = true}) {
  if (settings_.width < 1 || settings_.height < 1 ||
      (settings_.bits != 8 && settings_.bits != 16)) {
    throw VideoError("cannot decode '" + file.string() + "' to that frame size or depth");
  }
  frame_bytes_ =
      size_t(settings_.width) * size_t(settings_.height) * 4 * (Wide(settings_) ? 2u : 1u);
}

VideoReader::~VideoReader() {
  StopReadingAhead();
}

void VideoReader::Close() {
  StopReadingAhead();
  child_.Kill();
  ended_ = true;
}

void VideoReader::StartReadingAhead() {
  auto ahead = std::make_unique<ReadAhead>();
  for (int i = 0; i < 2; ++i) ahead->empty.emplace_back(frame_bytes_);
  ahead_ = std::move(ahead);
  try {
    ahead_->thread = std::thread([this] { ReadAheadLoop(); });
  } catch (...) {
    ahead_.reset();  // no thread: the next call tries again
    throw;
  }
}

void VideoReader::ReadAheadLoop() {
  ReadAhead& ahead = *ahead_;
  const auto stop = [this, &ahead] {
    return ahead.quit.load() || (settings_.stop && settings_.stop());
  };
  for (;;) {
    FrameBytes bytes;
    {
      std::unique_lock<std::mutex> lock(ahead.mutex);
      ahead.changed.wait(lock, [&] { return ahead.quit.load() || !ahead.empty.empty(); });
      if (ahead.quit.load()) return;
      bytes = std::move(ahead.empty.back());
      ahead.empty.pop_back();
    }
    ReadAhead::Filled frame;
    std::exception_ptr failure;
    try {
      if (bytes.size() != frame_bytes_) {  // fresh memory, not yet sized
        bytes.resize(frame_bytes_);
        PopulateForWriting(bytes);
      }
      frame.got = child_.Read(bytes, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    frame.bytes = std::move(bytes);
    const bool last = failure != nullptr || frame.got < frame_bytes_;
    {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      if (failure != nullptr) {
        ahead.failure = failure;
      } else {
        ahead.filled.push_back(std::move(frame));
      }
      ahead.finished = last;
    }
    ahead.changed.notify_all();
    if (last) return;
  }
}

void VideoReader::PrepareLoop() {
  ReadAhead& ahead = *ahead_;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(ahead.mutex);
      ahead.changed.wait(lock, [&] { return ahead.quit.load() || ahead.fresh_wanted > 0; });
      if (ahead.quit.load()) return;
      --ahead.fresh_wanted;
    }
    FrameBytes bytes;
    try {
      bytes.resize(frame_bytes_);
      PopulateForWriting(bytes);
    } catch (const std::bad_alloc&) {
      bytes = {};  // the reading thread tries again, and reports the failure
    }
    {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      ahead.empty.push_back(std::move(bytes));
    }
    ahead.changed.notify_all();
  }
}

void VideoReader::StopReadingAhead() noexcept {
  if (ahead_ == nullptr) return;
  ahead_->quit.store(true);
  {
    // Under the lock, so that the threads cannot miss it between their check and their wait.
    std::lock_guard<std::mutex> lock(ahead_->mutex);
  }
  ahead_->changed.notify_all();
  if (ahead_->thread.joinable()) ahead_->thread.join();
  if (ahead_->preparer.joinable()) ahead_->preparer.join();
}

bool VideoReader::TakeFilled(FrameBytes& bytes) {
  if (ended_) return false;
  if (ahead_ == nullptr) StartReadingAhead();
  ReadAhead::Filled raw;
  {
    std::unique_lock<std::mutex> lock(ahead_->mutex);
    ahead_->changed.wait(lock, [&] { return !ahead_->filled.empty() || ahead_->finished; });
    if (ahead_->filled.empty()) {
      ended_ = true;
      std::exception_ptr failure = ahead_->failure;
      lock.unlock();
      ahead_->thread.join();
      std::rethrow_exception(failure);
    }
    raw = std::move(ahead_->filled.front());
    ahead_->filled.pop_front();
  }
  if (raw.got < frame_bytes_) {
    ended_ = true;
    ahead_->thread.join();  // it has ended with this read
    const int status = child_.Wait(settings_.stop);
    const std::string name = "'" + file_.string() + "'";
    if (status != 0) {
      const std::string said = child_.ErrorText();
      throw VideoError(
          "cannot decode the clip " + name + ": " +
          (said.empty() ? "ffmpeg exited with status " + std::to_string(status) : said));
    }
    if (raw.got != 0)
      throw VideoError("cannot decode the clip " + name + ": a frame was cut short");
    return false;
  }
  bytes = std::move(raw.bytes);
  ++frames_read_;
  return true;
}

bool VideoReader::Next(imaging::RgbaImage& frame) {
  RawFrame raw{settings_.width, settings_.height, settings_.bits, Wide(settings_), {}};
  if (!TakeFilled(raw.bytes)) return false;
  Unpack(raw, frame);
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    ahead_->empty.push_back(std::move(raw.bytes));  // read the next frame into this memory
  }
  ahead_->changed.notify_all();
  return true;
}

bool VideoReader::NextRaw(RawFrame& frame) {
  FrameBytes bytes;
  if (!TakeFilled(bytes)) return false;
  frame = RawFrame{settings_.width, settings_.height, settings_.bits, Wide(settings_),
                   std::move(bytes)};
  if (!ahead_->preparer.joinable()) {
    try {
      ahead_->preparer = std::thread([this] { PrepareLoop(); });
    } catch (const std::system_error&) {
      // No thread: the reading thread sizes the fresh memory itself.
    }
  }
  {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    if (ahead_->preparer.joinable()) {
      ++ahead_->fresh_wanted;
    } else {
      ahead_->empty.emplace_back();
    }
  }
  ahead_->changed.notify_all();
  return true;
}

void Unpack(const RawFrame& raw, imaging::RgbaImage& picture) {
  const size_t samples = size_t(raw.width) * size_t(raw.height) * 4;
  if (raw.bytes.size() != samples * (raw.wide ? 2u : 1u)) {
    throw VideoError("a decoded frame has the wrong length for its size");
  }
  if (picture.width != raw.width || picture.height != raw.height || picture.bits != raw.bits ||
      picture.samples.size() != samples) {
    picture = imaging::RgbaImage::Make(raw.width, raw.height, raw.bits);
  }
  const uint8_t* bytes = raw.bytes.data();
  uint16_t* out = picture.samples.data();
  if (raw.wide) {
    for (size_t i = 0; i < samples; ++i) {
      out[i] = uint16_t(bytes[2 * i] | (unsigned(bytes[2 * i + 1]) << 8));
    }
  } else if (raw.bits == 16) {
    for (size_t i = 0; i < samples; ++i) out[i] = uint16_t(bytes[i] * 257u);
  } else {
    for (size_t i = 0; i < samples; ++i) out[i] = bytes[i];
  }
}

}  // namespace video
