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
#include <memory>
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

// Colour tags as ffmpeg names them (-colorspace, -color_primaries, -color_trc, -color_range).
// An empty field is unknown.
struct ColorTags {
  std::string space;      // the YUV matrix: "bt709", "smpte170m", "bt470bg", "bt2020nc", ...
  std::string primaries;  // "bt709", "smpte170m", "bt2020", ...
  std::string transfer;   // "bt709", "smpte2084", "arib-std-b67", ...
  std::string range;      // "tv" (limited) or "pc" (full)
  bool operator==(const ColorTags&) const = default;
};

// The tags a video gets: the source's where it has them and an encoder can write them, else
// BT.709 in limited range, as HD video is.
ColorTags OutputColor(const ColorTags& source);

// Whether an ffmpeg pixel format holds YUV ("yuv420p", "nv12", "p010le"), whose matrix and
// range tags mean something; an RGB source's say nothing about a YUV output.
bool IsYuvFormat(std::string_view pixel_format);

// The first audio stream of a file.
struct AudioStreamInfo {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  std::string channel_layout;  // "stereo", "mono", "5.1(side)"; empty when ffprobe knows none
};

// The first video stream of a file (cover art aside), as ffprobe reports it, and its first audio
// stream.
struct StreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  Rational frame_rate;                 // the stream's average rate, else its base rate
  std::optional<double> duration;      // seconds, when known
  std::optional<int64_t> frame_count;  // from the container, when it records one
  std::string codec;
  std::string pixel_format;
  ColorTags color;
  std::optional<AudioStreamInfo> audio;
  bool deep() const { return HasDeepSamples(pixel_format); }
  // The tags that carry over to a video made from it: all of a YUV source's, only the
  // primaries and transfer of an RGB one.
  ColorTags CarriedColor() const;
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

// How a clip whose aspect differs from the frames' is laid into them.
enum class Fit {
  kStretch,  // each axis scaled to the frame's
  kFit,      // scaled evenly to lie inside the frame, centred, on black
  kFill,     // scaled evenly to cover the frame, centred; what overhangs is cut off
};

// Memory a decoded frame is read into: sized without being zeroed first, since the decoder's
// bytes go over all of it at once.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using FrameBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// A decoded frame as the decoder gave it: packed RGBA rows, one byte a sample, or two
// (little-endian) for a 16-bit frame of a deep source. Unpacking it is left to whoever wants the
// picture, so that the frames of a clip can be taken as fast as the decoder makes them and
// unpacked on the threads that use them.
struct RawFrame {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;       // of the picture it unpacks to
  bool wide = false;  // two bytes a sample
  FrameBytes bytes;
};

// The picture of a raw frame, into picture (resized as needed): an 8-bit source at 16 bits is
// widened exactly (v * 257).
void Unpack(const RawFrame& raw, imaging::RgbaImage& picture);

// Decodes a clip's frames in order, converted by ffmpeg's filters to the given size (laid in as
// fit says) and rate (frames dropped or repeated, as ffmpeg's fps filter does), as RGBA of 8 or
// 16 bits per channel. A YUV source is converted with the matrix and range its tags name; an
// untagged one as players take it: BT.601 below 720 lines, BT.709 from 720, limited range.
class VideoReader {
 public:
  struct Settings {
    int32_t width = 0;
    int32_t height = 0;
    Rational rate{30, 1};
    int bits = 8;
    Fit fit = Fit::kStretch;
    // Only the clip's first frame, whatever the rate (a still picture: the fps filter could
    // drop a lone frame that lasts less than a frame at rate).
    bool first_frame_only = false;
    // 16-bit frames of a source with more than 8 bits per channel come through ffmpeg's
    // rgba64le; those of an 8-bit source come as rgba and are widened exactly (v * 257), which
    // ffmpeg's own conversion does not do.
    bool deep_source = false;
    // The source's pixel format, size and tags (from Probe), for its conversion to RGB; empty:
    // ffmpeg's own choice.
    std::string source_pixel_format;
    int32_t source_height = 0;
    ColorTags source_color;
    std::function<bool()> stop;  // polled while waiting for the decoder (throws Stopped)
  };
  VideoReader(const Tools& tools, const std::filesystem::path& file, Settings settings);
  // The filters given to ffmpeg's -vf, for tests and messages.
  static std::string Filters(const Settings& settings);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The next frame into frame (resized as needed); false after the last. Throws VideoError when
  // the decoder fails, naming the file and what ffmpeg said, and Stopped when settings.stop asks.
  // From the first call on, a thread of the reader's own reads the decoder's next frame while
  // this one is converted: settings.stop is called on that thread.
  bool Next(imaging::RgbaImage& frame);
  // The same, the frame left packed as the decoder gave it: its bytes become the caller's, and the
  // reader reads the next frame into new memory.
  bool NextRaw(RawFrame& frame);
  int64_t frames_read() const { return frames_read_; }
  const std::filesystem::path& file() const { return file_; }
  // Stops the decoder at once (the frames not read are not wanted); Next then gives none. Never
  // throws.
  void Close();

 private:
  struct ReadAhead;
  void StartReadingAhead();
  void ReadAheadLoop();
  void PrepareLoop();
  void StopReadingAhead() noexcept;
  // The next whole frame's bytes from the thread reading ahead; false after the last.
  bool TakeFilled(FrameBytes& bytes);

  std::filesystem::path file_;
  Settings settings_;
  ChildProcess child_;
  size_t frame_bytes_ = 0;
  std::unique_ptr<ReadAhead> ahead_;
  int64_t frames_read_ = 0;
  bool ended_ = false;
};

// ---- Writing -----------------------------------------------------------------------------------

enum class Codec {
  kH264,         // libx264, yuv420p: plays everywhere
  kH264High10,   // libx264, yuv420p10le (High 10)
  kHevc,         // libx265, yuv420p
  kHevcMain10,   // libx265, yuv420p10le (Main 10)
  kProRes422Hq,  // prores_ks profile hq, yuv422p10le
  kProRes4444,   // prores_ks profile 4444, yuva444p10le (with alpha)
  kDnxhrHq,      // dnxhd profile dnxhr_hq, yuv422p
  kDnxhrHqx,     // dnxhd profile dnxhr_hqx, yuv422p10le
  kDnxhr444,     // dnxhd profile dnxhr_444, yuv444p10le
  kVp9,          // libvpx-vp9, yuv420p
  kLossless,     // FFV1 in Matroska or AVI (exact, with alpha); x264 RGB at -qp 0 in MP4 or MOV
                 // (exact colours at 8 bits, no alpha, and many players cannot open it)
};

// The codec's name on the tool's command line ("h264", "hevc-10", "prores-4444", ...).
std::string_view CodecName(Codec codec);
std::optional<Codec> CodecNamed(std::string_view name);
// Every codec, in the order of the names above.
std::span<const Codec> AllCodecs();
// Whether the codec keeps more than 8 bits per channel (10, or 16 for FFV1).
bool KeepsDeepSamples(Codec codec);
// Whether the codec takes --crf / --bitrate / a speed preset (x264, x265, VP9).
bool TakesQuality(Codec codec);
bool TakesSpeedPreset(Codec codec);  // x264 and x265 only
// x264's and x265's speed presets, ultrafast to placebo.
std::span<const std::string_view> SpeedPresets();

// The video container a file name asks for by its extension (mp4, m4v, mov, mkv, avi, webm,
// mxf, any letter case), as ffmpeg's muxer name; nullopt for any other name.
std::optional<std::string> ContainerFor(const std::filesystem::path& file);

// Why container cannot hold codec, or nullopt when it can. The message names both and the
// containers that would do.
std::optional<std::string> ContainerProblem(Codec codec, const std::string& container);
// Why codec cannot take a frame of width x height, or nullopt when it can: sides that its
// colour subsampling needs even, sizes beyond its largest level or below its smallest frame.
std::optional<std::string> SizeProblem(Codec codec, int32_t width, int32_t height);
// Why container cannot carry video at rate, or nullopt (MXF takes only broadcast rates).
std::optional<std::string> RateProblem(const std::string& container, Rational rate);

// What a user may set of an encoder; unset fields take the codec's defaults (x264 and x265:
// -crf 18 -preset medium; VP9: -crf 31).
struct EncoderChoices {
  std::optional<int> crf;
  std::optional<std::string> preset;
  std::optional<int64_t> bitrate;  // bits a second, instead of a constant quality
  bool operator==(const EncoderChoices&) const = default;
};

// ---- Audio -------------------------------------------------------------------------------------

// A stretch of one clip's first audio track, measured in frames of the video it goes with:
// frames long, starting frame_offset frames into the clip's audio. Without a file, or where the
// clip's audio ends first, it is silence.
struct AudioPiece {
  std::optional<std::filesystem::path> file;
  int64_t frame_offset = 0;
  int64_t frames = 0;
};

// A video's audio: first, crossfaded into second (when given) over the last overlap_frames of
// first, so it lasts first.frames + second.frames - overlap_frames frames, as the video does.
// Both are resampled and remixed to sample_rate and channel_layout.
struct AudioPlan {
  AudioPiece first;
  std::optional<AudioPiece> second;
  int64_t overlap_frames = 0;
  Rational frame_rate{30, 1};
  int32_t sample_rate = 48000;
  std::string channel_layout = "stereo";
};

// The audio sample where video frame `frame` starts: floor(frame * sample_rate / frame_rate).
// Throws VideoError beyond 64 bits.
int64_t SampleAtFrame(int64_t frame, Rational frame_rate, int32_t sample_rate);

// The audio codec, and its options, that a container gets with a video codec: AAC in MP4, MOV
// and Matroska with delivery codecs, 24-bit PCM with ProRes, DNxHR and FFV1 (in MOV, MXF and
// Matroska), 16-bit PCM in AVI, Opus in WebM.
std::vector<std::string> AudioCodecArguments(Codec codec, const std::string& container);
// Containers whose audio must be at 48 kHz (WebM's Opus, MXF).
bool NeedsRate48k(const std::string& container);

// ffmpeg's -filter_complex text that makes the plan's audio as [audio] from inputs numbered
// from first_input (first's file, then second's; a piece without a file takes no input).
std::string AudioFilterGraph(const AudioPlan& plan, int first_input);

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
    EncoderChoices encoder;
    ColorTags color = OutputColor({});  // written into the video's stream
    bool overwrite = false;
    std::function<bool()> stop;  // polled while waiting for the encoder (throws Stopped)
  };
  // Throws VideoError: no such folder, an existing file without overwrite, an unknown
  // container, a codec the container cannot hold, a size the codec cannot take, an encoder
  // that cannot start.
  VideoWriter(const Tools& tools, const std::filesystem::path& file, Settings settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Sends one frame of the writer's size and bits. Throws VideoError when the encoder failed.
  void Write(const imaging::RgbaImage& frame);
  // The bytes Write sends for a frame: red, green, blue and alpha, one byte each at 8 bits and
  // two (the low one first) at 16. Out must hold exactly those bytes (VideoError otherwise).
  static void PackFrame(const imaging::RgbaImage& frame, std::span<uint8_t> out);
  // Sends a frame that is packed already, as PackFrame packs it: frame_bytes() bytes. Throws
  // VideoError for any other length, and when the encoder failed.
  void WritePacked(std::span<const uint8_t> bytes);
  size_t frame_bytes() const { return buffer_.size(); }
  // Audio for the video, put beside it by a second ffmpeg run once the encoder has finished
  // (the video stream copied as it is). Call before Finish.
  void SetAudio(AudioPlan plan) { audio_ = std::move(plan); }
  // Ends the stream, waits for the encoder, adds the audio, makes the file durable and renames
  // it into place.
  void Finish();
  int64_t frames_written() const { return frames_written_; }

 private:
  [[noreturn]] void Fail(const std::string& what);
  void Send(std::span<const uint8_t> bytes);
  void AddAudio();
  void RemoveTemporaries() noexcept;

  std::filesystem::path file_;
  std::string container_;
  std::filesystem::path ffmpeg_;
  std::filesystem::path temporary_;
  std::filesystem::path muxed_;  // the video with its audio, when there is audio
  Settings settings_;
  std::optional<ChildProcess> child_;
  std::vector<uint8_t> buffer_;
  std::optional<AudioPlan> audio_;
  int64_t frames_written_ = 0;
  bool finished_ = false;
};

// The arguments VideoWriter gives ffmpeg (after the program name), for tests and messages.
std::vector<std::string> EncoderArguments(const VideoWriter::Settings& settings,
                                          const std::string& container,
                                          const std::filesystem::path& output);
// The arguments of the run that puts a plan's audio beside an encoded video's stream (copied).
std::vector<std::string> MuxArguments(const std::filesystem::path& video, const AudioPlan& plan,
                                      Codec codec, const std::string& container,
                                      const std::filesystem::path& output);

}  // namespace video

#endif  // LUMIVANE_REFHOST_VIDEO_VIDEO_H
