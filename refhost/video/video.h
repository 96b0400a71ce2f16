// Video files through the ffmpeg and ffprobe commands: child processes started without a shell,
// raw RGBA frames through pipes, stream facts from ffprobe, and encoding into a temporary file
// that is renamed into place only when the encoder finished well.
#ifndef LUMIVANE_REFHOST_VIDEO_VIDEO_H
#define LUMIVANE_REFHOST_VIDEO_VIDEO_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/imaging.h"

namespace video {

class VideoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when the caller's stop check asked to end the work (Ctrl-C).
class Stopped : public VideoError {
 public:
  Stopped() : VideoError("stopped") {}
};

// A frame rate or time base: num/den, both positive.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  double value() const { return double(num) / double(den); }
  bool operator==(const Rational&) const = default;
};

// "30", "30000/1001" or "29.97" (a decimal is turned into a fraction over 1000); nullopt for
// anything else, zero, negative or more than 1000 frames a second.
std::optional<Rational> ParseRate(std::string_view text);
std::string FormatRate(Rational rate);  // "30" or "30000/1001"

// The program to run: a name with a '/' is taken as it is (and must be executable), any other
// name is looked up in the folders of path_variable (PATH). Throws VideoError naming the program
// and how to get it.
std::filesystem::path FindProgram(std::string_view name, const char* path_variable);

// The tools, found once.
struct Tools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

// ffmpeg as given (default "ffmpeg"), and ffprobe beside it when ffmpeg was given as a path, or
// on PATH otherwise. Throws VideoError when either is missing.
Tools FindTools(const std::optional<std::filesystem::path>& ffmpeg,
                const std::optional<std::filesystem::path>& ffprobe);

// How ffmpeg names a file so that no name is read as an option or a protocol: "file:NAME".
std::string FileArgument(const std::filesystem::path& file);

// ---- Child processes ---------------------------------------------------------------------------

// One running program with pipes to its standard input and output. Its standard error goes to an
// unlinked temporary file (it can never block the child), kept for error messages. The child runs
// in a process group of its own, so a Ctrl-C at the terminal reaches only this process, which
// then ends the child itself, and with it whatever the child started (a wrapper script's own
// children). Destroying a child that is still running ends it and reaps it.
//
// Every wait on the child (for its pipes and for its end) checks the caller's stop predicate at
// least every kStopCheckInterval and after any signal, and throws Stopped once it is true; the
// child is then left for Kill or the destructor to end.
class ChildProcess {
 public:
  struct Pipes {
    bool input = false;   // a pipe to the child's standard input (else /dev/null)
    bool output = false;  // a pipe from its standard output (else /dev/null)
  };
  static constexpr std::chrono::milliseconds kStopCheckInterval{100};
  // How long an ended child's group has between SIGTERM and SIGKILL.
  static constexpr std::chrono::milliseconds kGracePeriod{500};

  // Starts program with argv[0] = program and the given arguments. Throws VideoError.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               Pipes pipes);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's input. Returns false when the child closed its end (it has
  // ended or failed); never raises SIGPIPE. Throws Stopped as the class comment says.
  bool Write(std::span<const uint8_t> bytes, const std::function<bool()>& stop = {});
  // Fills bytes from the child's output; returns how many were read before its end (less than
  // the size only at the end). Throws Stopped, or VideoError on a read error.
  size_t Read(std::span<uint8_t> bytes, const std::function<bool()>& stop = {});
  void CloseInput();

  // Closes the pipes and waits for the child to end; anything it left running in its process
  // group is then killed. Returns its exit status (0 to 255), or 128 plus the signal that ended
  // it. Throws Stopped while the child still runs.
  int Wait(const std::function<bool()>& stop = {});
  // Ends the child and its process group (SIGTERM, then SIGKILL after kGracePeriod) and reaps
  // it; harmless when it has ended. Never throws.
  void Kill();

  // The last lines the child wrote to its standard error (at most a few KiB), trimmed.
  std::string ErrorText() const;

 private:
  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;  // the temporary file the child's standard error goes to
  std::optional<int> status_;
};

// Runs a program to its end with its output captured. Throws VideoError naming the program when
// it writes more than output_bytes or runs longer than time (it is ended first), Stopped when
// stop turns true, VideoError when it cannot start.
struct RunLimits {
  size_t output_bytes = size_t(1) << 20;
  std::optional<std::chrono::milliseconds> time;  // none: as long as it takes
  std::function<bool()> stop;
};
struct Finished {
  int status = -1;
  std::string output;
  std::string error;
};
Finished RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const RunLimits& limits = {});

// ---- Probing -----------------------------------------------------------------------------------

// Whether frames of an ffmpeg pixel format hold more than 8 bits per channel ("yuv420p10le",
// "rgba64le", "gbrpf32le"; not "rgb565le").
bool HasDeepSamples(std::string_view pixel_format);

// The first video stream of a file, as ffprobe reports it.
struct StreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  Rational frame_rate;                 // the stream's average rate, else its base rate
  std::optional<double> duration;      // seconds, when known
  std::optional<int64_t> frame_count;  // from the container, when it records one
  std::string codec;
  std::string pixel_format;
  bool deep() const { return HasDeepSamples(pixel_format); }
  // The frames at a given rate that the duration implies; frame_count (or 1) when unknown.
  int64_t FramesAt(Rational rate) const;
};

// An ffprobe that runs longer than time_limit or writes more than 1 MiB is ended and reported.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30000};

// Throws VideoError naming the file: not a regular file, unreadable, not a video, no video
// stream, a probe that hangs or floods; Stopped once stop turns true.
StreamInfo Probe(const Tools& tools, const std::filesystem::path& file,
                 const std::function<bool()>& stop = {},
                 std::chrono::milliseconds time_limit = kProbeTimeLimit);

// ---- Reading -----------------------------------------------------------------------------------

// Decodes a clip's frames in order, converted by ffmpeg's filters to the given size (scaled,
// aspect not kept) and rate (frames dropped or repeated, as ffmpeg's fps filter does), as RGBA of
// 8 or 16 bits per channel.
class VideoReader {
 public:
  struct Settings {
    int32_t width = 0;
    int32_t height = 0;
    Rational rate{30, 1};
    int bits = 8;
    // 16-bit frames of a source with more than 8 bits per channel come through ffmpeg's
    // rgba64le; those of an 8-bit source come as rgba and are widened exactly (v * 257), which
    // ffmpeg's own conversion does not do.
    bool deep_source = false;
    std::function<bool()> stop;  // polled while waiting for the decoder (throws Stopped)
  };
  VideoReader(const Tools& tools, const std::filesystem::path& file, Settings settings);
  ~VideoReader() = default;
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The next frame into frame (resized as needed); false after the last. Throws VideoError when
  // the decoder fails, naming the file and what ffmpeg said.
  bool Next(imaging::RgbaImage& frame);
  int64_t frames_read() const { return frames_read_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  Settings settings_;
  ChildProcess child_;
  std::vector<uint8_t> buffer_;
  int64_t frames_read_ = 0;
  bool ended_ = false;
};

// ---- Writing -----------------------------------------------------------------------------------

enum class Codec {
  kH264,      // libx264, yuv420p: plays everywhere
  kLossless,  // FFV1 in Matroska or AVI (exact, with alpha); x264 RGB at -qp 0 in MP4 or MOV
              // (exact colours at 8 bits, no alpha)
};

// The video container a file name asks for by its extension (mp4, m4v, mov, mkv, avi, any
// letter case), as ffmpeg's muxer name; nullopt for any other name.
std::optional<std::string> ContainerFor(const std::filesystem::path& file);

// Encodes frames into file. Frames go to a temporary file in the same folder; Finish waits for
// the encoder and renames the file into place (refusing an existing file unless overwrite). When
// the writer is destroyed before Finish, or anything fails, the encoder is killed and the
// temporary file removed, so no partial video is ever left.
class VideoWriter {
 public:
  struct Settings {
    int32_t width = 0;
    int32_t height = 0;
    Rational rate{30, 1};
    int bits = 8;  // of the frames given: rgba or rgba64le through the pipe
    Codec codec = Codec::kH264;
    bool overwrite = false;
    std::function<bool()> stop;  // polled while waiting for the encoder (throws Stopped)
  };
  // Throws VideoError: no such folder, an existing file without overwrite, an unknown
  // container, a codec the container cannot hold, an encoder that cannot start.
  VideoWriter(const Tools& tools, const std::filesystem::path& file, Settings settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Sends one frame of the writer's size and bits. Throws VideoError when the encoder failed.
  void Write(const imaging::RgbaImage& frame);
  // Ends the stream, waits for the encoder, makes the file durable and renames it into place.
  void Finish();
  int64_t frames_written() const { return frames_written_; }

 private:
  [[noreturn]] void Fail(const std::string& what);

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  Settings settings_;
  std::optional<ChildProcess> child_;
  std::vector<uint8_t> buffer_;
  int64_t frames_written_ = 0;
  bool finished_ = false;
};

// The arguments VideoWriter gives ffmpeg (after the program name), for tests and messages.
std::vector<std::string> EncoderArguments(const VideoWriter::Settings& settings,
                                          const std::string& container,
                                          const std::filesystem::path& output);

}  // namespace video

#endif  // LUMIVANE_REFHOST_VIDEO_VIDEO_H
