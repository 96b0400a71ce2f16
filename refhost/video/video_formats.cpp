// What a video file's name asks for, what each codec and container can hold, colour tags, and
// the encoder arguments for each codec and container; no process is started here.
#include <algorithm>
#include <array>

#include "video/video.h"

namespace video {
namespace {

namespace fs = std::filesystem;

// Gives the extension with its dot, so "Clip.MP4" yields ".mp4" and a name without an extension
// yields an empty string. Only A to Z are changed, by arithmetic rather than the locale, so the
// comparisons in ContainerFor behave the same on every machine.
std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

// Decides between the two lossless encoders: true leads to FFV1, false to libx264rgb. AddCodec,
// StoredPixelFormat and AudioCodecArguments all depend on this one test, so the encoder, its pixel
// format and the sound beside it stay in step.
bool HoldsFfv1(const std::string& container) {
  return container == "matroska" || container == "avi";
}

// What one codec is: its encoder, the pixels it stores and the limits of its largest level.
struct CodecFacts {
  // The table rows fill these fields by position, so a field added or moved here means changing
  // every row of kCodecs.
  Codec codec;
  std::string_view name;
  std::string_view pixel_format;  // empty: chosen by the container (lossless)
  int chroma_x = 1;               // 2: colour at half the width
  int chroma_y = 1;               // 2: colour at half the height
  // Names as ffmpeg's -f option takes them. Rows with fewer than four leave the remaining slots as
  // empty views, which ContainerProblem skips when it lists the choices, in this order.
  std::array<std::string_view, 4> containers;
  int32_t min_width = 1;
  int32_t min_height = 1;
  int32_t max_side = 0;    // 0: no limit but the tool's
  int64_t max_pixels = 0;  // 0: no limit
  std::string_view limit;  // what sets the maximum, for messages
};

// H.264 level 6.2 holds 139264 macroblocks of 16x16 (8192x4320 and a little more), and x264
// takes no side beyond 16384; HEVC level 6.2 holds 35651584 luma samples.
constexpr int64_t kH264MaxPixels = int64_t(139264) * 256;
// The same number as the H.264 limit, since 139264 x 256 = 35651584. A frame of 8192x4352 fills
// either exactly, while 8192x4354 is over.
constexpr int64_t kHevcMaxPixels = 35651584;

// The one place for names, stored formats and limits; lookups by codec or by name walk it, and
// AllCodecs lists codecs in this order. The first row is also what FactsOf falls back to, so
// moving it changes that fallback.
constexpr CodecFacts kCodecs[] = {
    {Codec::kH264,
     "h264",
     "yuv420p",
     2,
     2,
     {"mp4", "mov", "matroska", "avi"},
     1,
     1,
     16384,
     kH264MaxPixels,
     "H.264's largest level (6.2)"},
    {Codec::kH264High10,
     "h264-10",
     "yuv420p10le",
     2,
     2,
     {"mp4", "mov", "matroska"},
     1,
     1,
     16384,
     kH264MaxPixels,
     "H.264's largest level (6.2)"},
    {Codec::kHevc,
     "hevc",
     "yuv420p",
     2,
     2,
     {"mp4", "mov", "matroska"},
     1,
     1,
     16888,
     kHevcMaxPixels,
     "HEVC's largest level (6.2)"},
    {Codec::kHevcMain10,
     "hevc-10",
     "yuv420p10le",
     2,
     2,
     {"mp4", "mov", "matroska"},
     1,
     1,
     16888,
     kHevcMaxPixels,
     "HEVC's largest level (6.2)"},
    {Codec::kProRes422Hq, "prores", "yuv422p10le", 2, 1, {"mov"}, 1, 1, 0, 0, ""},
    {Codec::kProRes4444, "prores-4444", "yuva444p10le", 1, 1, {"mov"}, 1, 1, 0, 0, ""},
    {Codec::kDnxhrHq, "dnxhr-hq", "yuv422p", 2, 1, {"mov", "mxf"}, 256, 120, 0, 0, ""},
    {Codec::kDnxhrHqx, "dnxhr-hqx", "yuv422p10le", 2, 1, {"mov", "mxf"}, 256, 120, 0, 0, ""},
    {Codec::kDnxhr444, "dnxhr-444", "yuv444p10le", 1, 1, {"mov", "mxf"}, 256, 120, 0, 0, ""},
    {Codec::kVp9, "vp9", "yuv420p", 2, 2, {"webm", "matroska"}, 1, 1, 16384, 0, "libvpx-vp9"},
    {Codec::kLossless, "lossless", "", 1, 1, {"matroska", "avi", "mp4", "mov"}, 1, 1, 0, 0, ""},
};

// Returns a reference into the constant table, so it stays valid for the whole run. A codec
// without a row gets the facts of the first row, H.264, rather than an error.
const CodecFacts& FactsOf(Codec codec) {
  for (const CodecFacts& facts : kCodecs) {
    if (facts.codec == codec) return facts;
  }
  return kCodecs[0];
}

// The file endings a container is written under, for messages.
std::string_view EndingsOf(std::string_view container) {
  // A container with no case here is shown under its own name, so a message still has something to
  // print.
  if (container == "mp4") return ".mp4/.m4v";
  if (container == "mov") return ".mov";
  if (container == "matroska") return ".mkv";
  if (container == "avi") return ".avi";
  if (container == "webm") return ".webm";
  if (container == "mxf") return ".mxf";
  return container;
}

// x264 RGB at -qp 0 in MP4 and MOV, which cannot hold FFV1.
bool LosslessIsX264(Codec codec, const std::string& container) {
  return codec == Codec::kLossless && !HoldsFfv1(container);
}

// Probing tools write these placeholder words where a stream carries no tag. Treating them like an
// empty tag lets OutputColor put its default in their place.
bool Known(const std::string& tag) {
  return !tag.empty() && tag != "unknown" && tag != "unspecified" && tag != "reserved";
}

template <size_t N>
bool OneOf(const std::string& tag, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), tag) != names.end();
}

// Appends in order, which matters because ffmpeg reads a flag and its value as two neighbouring
// arguments.
void Add(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

// The RGB to YUV conversion, in the filter itself so the matrix and range are ours rather than
// the default (BT.601) of a conversion ffmpeg would insert, then the codec's pixel format.
std::string ConversionFilter(const ColorTags& color, std::string_view pixel_format) {
  // The scale filter spells two matrices differently from the colour tags, so only its own option
  // gets the translated name; setparams below keeps the tag's spelling. For bt2020nc the filter
  // holds out_color_matrix=bt2020 and later colorspace=bt2020nc. The tags must be filled in, as
  // OutputColor returns them, since an empty one would leave an option without a value.
  const std::string matrix = color.space == "bt470bg"    ? "bt470"
                             : color.space == "bt2020nc" ? "bt2020"
                                                         : color.space;
  // The frames carry the tags as well: ProRes and DNxHR write those, not the output options.
  return "scale=out_color_matrix=" + matrix + ":out_range=" + color.range +
         ":flags=accurate_rnd+full_chroma_int,format=" + std::string(pixel_format) +
         ",setparams=colorspace=" + color.space + ":color_primaries=" + color.primaries +
         ":color_trc=" + color.transfer + ":range=" + color.range;
}

void AddColorTags(std::vector<std::string>& arguments, const ColorTags& color, bool rgb) {
  // An RGB stream has no YUV matrix; it is full range by nature.
  Add(arguments, {"-color_primaries", color.primaries, "-color_trc", color.transfer});
  // Leaving these out for RGB keeps the stream from claiming a matrix that was never applied to
  // its samples.
  if (!rgb) Add(arguments, {"-colorspace", color.space, "-color_range", color.range});
}

// A bitrate wins over a crf when both are set. With neither, the caller's default applies, so
// H.264 without choices gets "-crf 18". A lower crf means better quality and a larger file.
void AddQuality(std::vector<std::string>& arguments, const EncoderChoices& choices, int crf) {
  if (choices.bitrate) {
    Add(arguments, {"-b:v", std::to_string(*choices.bitrate)});
  } else {
    Add(arguments, {"-crf", std::to_string(choices.crf.value_or(crf))});
  }
}

// Adds the encoder and its own options; pixel format, colour tags and container flags come from
// EncoderArguments. Quality choices are read only for the codecs TakesQuality accepts, and ProRes
// and DNxHR are governed by their profile alone. The switch has no default case, so a compiler
// warning can point out a codec that was added without a branch here.
void AddCodec(std::vector<std::string>& arguments, const VideoWriter::Settings& settings,
              const std::string& container) {
  const EncoderChoices& choices = settings.encoder;
  const std::string preset = choices.preset.value_or("medium");
  switch (settings.codec) {
    case Codec::kH264:
    case Codec::kH264High10:
      Add(arguments, {"-c:v", "libx264", "-preset", preset});
      AddQuality(arguments, choices, 18);
      return;
    case Codec::kHevc:
    case Codec::kHevcMain10:
      // x265 prints through its own logger, which ffmpeg's -loglevel does not quiet, so it needs
      // its own setting to keep stderr to errors.
      Add(arguments, {"-c:v", "libx265", "-preset", preset, "-x265-params", "log-level=error"});
      AddQuality(arguments, choices, 18);
      // Apple's players open HEVC in MP4 and MOV only under this tag.
      if (container == "mp4" || container == "mov") Add(arguments, {"-tag:v", "hvc1"});
      return;
    case Codec::kProRes422Hq:
      Add(arguments, {"-c:v", "prores_ks", "-profile:v", "hq", "-vendor", "apl0"});
      return;
    case Codec::kProRes4444:
      Add(arguments, {"-c:v", "prores_ks", "-profile:v", "4444", "-vendor", "apl0"});
      return;
    case Codec::kDnxhrHq:
      Add(arguments, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq"});
      return;
    case Codec::kDnxhrHqx:
      Add(arguments, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx"});
      return;
    case Codec::kDnxhr444:
      Add(arguments, {"-c:v", "dnxhd", "-profile:v", "dnxhr_444"});
      return;
    case Codec::kVp9:
      // VP9 has no named presets, so its speed is fixed here by -deadline and -cpu-used, and
      // choices.preset has no effect on it. Its crf scale differs from x264's, hence the separate
      // default of 31 below.
      Add(arguments, {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "2", "-row-mt", "1"});
      if (choices.bitrate) {
        Add(arguments, {"-b:v", std::to_string(*choices.bitrate)});
      } else {  // constant quality needs a bitrate of 0
        Add(arguments, {"-crf", std::to_string(choices.crf.value_or(31)), "-b:v", "0"});
      }
      return;
    case Codec::kLossless:
      if (HoldsFfv1(container)) {
        // With -g 1 every frame is a keyframe, so any frame can be decoded without the ones before
        // it.
        Add(arguments, {"-c:v", "ffv1", "-level", "3", "-g", "1"});
      } else {
        // A quantizer of 0 makes x264 lossless, and the rgb variant of the encoder avoids the
        // rounding of a YUV conversion. The preset then trades time for file size only.
        Add(arguments, {"-c:v", "libx264rgb", "-qp", "0", "-preset", preset});
      }
      return;
  }
}

// The pixel format the codec stores; FFV1 keeps the frames' own depth with alpha.
std::string StoredPixelFormat(const VideoWriter::Settings& settings, const std::string& container) {
  // Every codec but the lossless one stores a fixed format whatever the depth of the frames, so
  // 16-bit frames sent to h264 end up as 8-bit yuv420p.
  if (settings.codec != Codec::kLossless) return std::string(FactsOf(settings.codec).pixel_format);
  if (!HoldsFfv1(container)) return "rgb24";
  return settings.bits == 16 ? "rgba64le" : "bgra";
}

}  // namespace

// ---- Names and limits --------------------------------------------------------------------------

std::string FileArgument(const fs::path& file) {
  // The explicit protocol keeps ffmpeg from reading a name such as "a:b.mov" as a protocol called
  // "a", or a name with a leading dash as an option.
  return "file:" + file.string();
}

// The result is passed unchanged to ffmpeg's -f option, so these must be ffmpeg's own format
// names: .mkv gives "matroska", not "mkv". An unlisted or absent extension gives nullopt, leaving
// the caller to report it.
std::optional<std::string> ContainerFor(const fs::path& file) {
  const std::string extension = LowerExtension(file);
  if (extension == ".mp4" || extension == ".m4v") return "mp4";
  if (extension == ".mov") return "mov";
  if (extension == ".mkv") return "matroska";
  if (extension == ".avi") return "avi";
  if (extension == ".webm") return "webm";
  if (extension == ".mxf") return "mxf";
  return std::nullopt;
}

std::string_view CodecName(Codec codec) {
  return FactsOf(codec).name;
}

// The match is exact and case-sensitive: "hevc-10" is found, "HEVC-10" is not.
std::optional<Codec> CodecNamed(std::string_view name) {
  for (const CodecFacts& facts : kCodecs) {
    if (facts.name == name) return facts.codec;
  }
  return std::nullopt;
}

std::span<const Codec> AllCodecs() {
  // Built at compile time from kCodecs, so a new row shows up here by itself. The array is static
  // because the returned span only points at it and must outlive the call.
  static constexpr auto kAll = [] {
    std::array<Codec, std::size(kCodecs)> all{};
    for (size_t i = 0; i < all.size(); ++i) all[i] = kCodecs[i].codec;
    return all;
  }();
  return kAll;
}

bool KeepsDeepSamples(Codec codec) {
  // Lists the codecs whose row stores an 8-bit format. Any codec not named here counts as deep, so
  // a new 8-bit one has to be added by hand.
  return codec != Codec::kH264 && codec != Codec::kHevc && codec != Codec::kDnxhrHq &&
         codec != Codec::kVp9;
}

// True for the codecs to which AddCodec passes a crf or bitrate; keep the two in step when a codec
// is added.
bool TakesQuality(Codec codec) {
  return codec == Codec::kH264 || codec == Codec::kH264High10 || codec == Codec::kHevc ||
         codec == Codec::kHevcMain10 || codec == Codec::kVp9;
}

bool TakesSpeedPreset(Codec codec) {
  return TakesQuality(codec) && codec != Codec::kVp9;
}

std::span<const std::string_view> SpeedPresets() {
  // x264 and x265 share these names, ordered from fastest to slowest. AddCodec uses "medium" when
  // no preset is chosen.
  static constexpr std::string_view kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                                  "fast",      "medium",    "slow",     "slower",
                                                  "veryslow",  "placebo"};
  return kPresets;
}

// Returns nullopt when the pair works, otherwise a sentence for the user. ProRes in "mp4" gives
// ".mp4/.m4v cannot hold prores video; it goes in .mov".
std::optional<std::string> ContainerProblem(Codec codec, const std::string& container) {
  const CodecFacts& facts = FactsOf(codec);
  if (std::find(facts.containers.begin(), facts.containers.end(), container) !=
      facts.containers.end()) {
    return std::nullopt;
  }
  std::string endings;
  for (std::string_view other : facts.containers) {
    if (other.empty()) continue;
    if (!endings.empty()) endings += ", ";
    endings += EndingsOf(other);
  }
  return std::string(EndingsOf(container)) + " cannot hold " + std::string(facts.name) +
         " video; it goes in " + endings;
}

// Checks run in a fixed order and the first failure is the one reported: even sides, smallest
// frame, longest side, then total pixels. Nullopt means the size passes them all.
std::optional<std::string> SizeProblem(Codec codec, int32_t width, int32_t height) {
  const CodecFacts& facts = FactsOf(codec);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string name(facts.name);
  // Each axis counts only where the codec halves its colour. ProRes 422 accepts 1920x1081 but not
  // 1921x1080, while h264 refuses both.
  if ((facts.chroma_x == 2 && width % 2 != 0) || (facts.chroma_y == 2 && height % 2 != 0)) {
    const bool both = facts.chroma_y == 2;
    return name + " keeps colour at half the " + (both ? "width and height" : "width") +
           " (4:2:" + (both ? "0" : "2") + "), so " + size +
           " cannot be encoded: it needs an even " + (both ? "width and height" : "width");
  }
  if (width < facts.min_width || height < facts.min_height) {
    return name + " takes frames of at least " + std::to_string(facts.min_width) + "x" +
           std::to_string(facts.min_height) + ", not " + size;
  }
  if (facts.max_side > 0 && (width > facts.max_side || height > facts.max_side)) {
    return name + " takes no side longer than " + std::to_string(facts.max_side) + " (" +
           std::string(facts.limit) + "), not " + size;
  }
  // A frame can pass the side limit and still fail here: 16384x4096 is within H.264's longest side
  // but has 67108864 pixels, almost twice the maximum.
  if (facts.max_pixels > 0 && int64_t(width) * int64_t(height) > facts.max_pixels) {
    return name + " frames hold at most " + std::to_string(facts.max_pixels) + " pixels (" +
           std::string(facts.limit) + "); " + size + " has " +
           std::to_string(int64_t(width) * int64_t(height));
  }
  return std::nullopt;
}

std::optional<std::string> RateProblem(const std::string& container, Rational rate) {
  // Only MXF is restricted here; other containers pass with any rate. The rates are written out
  // again in the message below, so a change to the table must be made there too.
  if (container != "mxf") return std::nullopt;
  static constexpr Rational kBroadcast[] = {{24000, 1001}, {24, 1},  {25, 1}, {30000, 1001},
                                            {30, 1},       {48, 1},  {50, 1}, {60000, 1001},
                                            {60, 1},       {100, 1}, {120, 1}};
  for (const Rational& allowed : kBroadcast) {
    if (allowed == rate) return std::nullopt;
  }
  return ".mxf takes broadcast rates only (24000/1001, 24, 25, 30000/1001, 30, 48, 50, "
         "60000/1001, 60, 100, 120 frames a second), not " +
         FormatRate(rate);
}

// ---- Colour ------------------------------------------------------------------------------------

ColorTags OutputColor(const ColorTags& source) {
  // The matrices ffmpeg's scaler converts to; the others are not written.
  static constexpr std::array<std::string_view, 4> kSpaces = {"bt709", "smpte170m", "bt470bg",
                                                              "bt2020nc"};
  // Starts from BT.709 at limited range and replaces each tag on its own, so a source that names
  // only its primaries keeps those and takes defaults for the rest. No tag comes out empty, which
  // ConversionFilter relies on.
  ColorTags tags{"bt709", "bt709", "bt709", "tv"};
  if (Known(source.space) && OneOf(source.space, kSpaces)) tags.space = source.space;
  if (Known(source.primaries)) tags.primaries = source.primaries;
  if (Known(source.transfer)) tags.transfer = source.transfer;
  if (source.range == "tv" || source.range == "pc") tags.range = source.range;
  return tags;
}

bool IsYuvFormat(std::string_view pixel_format) {
  // Goes by the start of ffmpeg's format name: nv12, p010le and y210le count as YUV, while rgb24,
  // gbrp and gray do not.
  return pixel_format.starts_with("yuv") || pixel_format.starts_with("nv") ||
         pixel_format.starts_with("p0") || pixel_format.starts_with("p2") ||
         pixel_format.starts_with("p4") || pixel_format.starts_with("y2");
}

ColorTags StreamInfo::CarriedColor() const {
  if (IsYuvFormat(pixel_format)) return color;
  // RGB samples have no matrix to carry over, so space and range are blanked. OutputColor then
  // reads the blanks as unknown and picks bt709 and tv for them.
  return {"", color.primaries, color.transfer, ""};
}

// ---- Encoding ----------------------------------------------------------------------------------

std::vector<std::string> EncoderArguments(const VideoWriter::Settings& settings,
                                          const std::string& container, const fs::path& output) {
  // Options before -i describe the raw input, which has no header: size, rate and sample layout
  // must match the bytes written to the pipe exactly, or frames would be cut at the wrong places.
  // The rgba64le layout is the low-byte-first order PackFrame writes.
  std::vector<std::string> arguments = {
      "-hide_banner", "-nostdin",
      "-loglevel",    "error",
      "-f",           "rawvideo",
      "-pix_fmt",     settings.bits == 16 ? "rgba64le" : "rgba",
      "-video_size",  std::to_string(settings.width) + "x" + std::to_string(settings.height),
      "-framerate",   FormatRate(settings.rate),
      "-i",           "pipe:0",
      "-map",         "0:v:0"};
  const std::string pixel_format = StoredPixelFormat(settings, container);
  // The lossless codec stays in RGB with either encoder, so it needs only a pixel format and skips
  // the YUV filter, whose rounding would lose exact values.
  const bool rgb = settings.codec == Codec::kLossless;
  if (rgb) {
    Add(arguments, {"-pix_fmt", pixel_format});
  } else {
    Add(arguments, {"-vf", ConversionFilter(settings.color, pixel_format)});
  }
  AddCodec(arguments, settings, container);
  AddColorTags(arguments, settings.color, rgb);
  // Moves the index to the front of the finished file, so playback can start before all of it has
  // been read.
  if (container == "mp4" || container == "mov") Add(arguments, {"-movflags", "+faststart"});
  Add(arguments, {"-f", container, "-y", FileArgument(output)});
  return arguments;
}

// The container is looked at first, since WebM, AVI and MXF each get one sound format whatever the
// video. Elsewhere, editing codecs in MOV or Matroska get uncompressed sound and the rest get AAC.
// Lossless in Matroska is FFV1 and gets 24-bit PCM; lossless in MOV is x264 and gets AAC.
std::vector<std::string> AudioCodecArguments(Codec codec, const std::string& container) {
  if (container == "webm") return {"-c:a", "libopus", "-b:a", "160k"};
  if (container == "avi") return {"-c:a", "pcm_s16le"};
  if (container == "mxf") return {"-c:a", "pcm_s24le"};
  const bool intermediate = codec == Codec::kProRes422Hq || codec == Codec::kProRes4444 ||
                            codec == Codec::kDnxhrHq || codec == Codec::kDnxhrHqx ||
                            codec == Codec::kDnxhr444 ||
                            (codec == Codec::kLossless && !LosslessIsX264(codec, container));
  if (intermediate && (container == "mov" || container == "matroska")) {
    return {"-c:a", "pcm_s24le"};
  }
  return {"-c:a", "aac", "-b:a", "192k"};
}

bool NeedsRate48k(const std::string& container) {
  // Opus does not take 44.1 kHz input, and ffmpeg's MXF muxer accepts sound at 48 kHz only.
  return container == "webm" || container == "mxf";
}

std::vector<std::string> MuxArguments(const fs::path& video, const AudioPlan& plan, Codec codec,
                                      const std::string& container, const fs::path& output) {
  std::vector<std::string> arguments = {"-hide_banner", "-nostdin", "-loglevel",
                                        "error",        "-i",       FileArgument(video)};
  // Input 0 is the video, so sound files number from 1, the start index given to AudioFilterGraph
  // below. A piece without a file adds no input and takes no number. The order here, first then
  // second, decides which input is which.
  for (const AudioPiece* piece : {&plan.first, plan.second ? &*plan.second : nullptr}) {
    if (piece != nullptr && piece->file) Add(arguments, {"-i", FileArgument(*piece->file)});
  }
  // The encoded picture is copied as it is, so adding sound costs no quality. The graph has to
  // label its result [audio] for the second -map to find it.
  Add(arguments, {"-filter_complex", AudioFilterGraph(plan, 1), "-map", "0:v:0", "-map", "[audio]",
                  "-c:v", "copy"});
  const std::vector<std::string> audio = AudioCodecArguments(codec, container);
  arguments.insert(arguments.end(), audio.begin(), audio.end());
  if (container == "mp4" || container == "mov") Add(arguments, {"-movflags", "+faststart"});
  Add(arguments, {"-f", container, "-y", FileArgument(output)});
  return arguments;
}

// The packing is the same on every platform, whether or not an encoder can run there.
void VideoWriter::PackFrame(const imaging::RgbaImage& frame, std::span<uint8_t> out) {
  // Samples are counted one per channel, at one byte each for 8-bit frames and two for anything
  // else: 8 samples need 8 or 16 bytes. The size must match exactly, and a mismatch throws before
  // any byte is written.
  const size_t needed = frame.samples.size() * (frame.bits == 8 ? 1u : 2u);
  if (out.size() != needed) {
    throw VideoError("a frame packs into " + std::to_string(needed) + " bytes, not " +
                     std::to_string(out.size()));
  }
  if (frame.bits == 8) {
    for (size_t i = 0; i < frame.samples.size(); ++i) out[i] = uint8_t(frame.samples[i]);
  } else {
    for (size_t i = 0; i < frame.samples.size(); ++i) {
      // Writing the low byte first by hand gives little-endian output whatever the machine's own
      // order: 0x1234 becomes 0x34, 0x12.
      out[2 * i] = uint8_t(frame.samples[i] & 0xFF);
      out[2 * i + 1] = uint8_t(frame.samples[i] >> 8);
    }
  }
}

}  // namespace video
