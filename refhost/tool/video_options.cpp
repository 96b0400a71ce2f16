// Parsing and checking the render options for video clips and farm chunks.
#include "video_options.h"

#include <algorithm>
#include <cmath>

#include "options.h"
#include "video/video.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

// Handles the clip and video options in two stages. ParseVideoOption takes one option at a time,
// checks its value alone and stores it in the RenderOptions. CheckVideoCombination needs the
// finished command line, because it weighs options against each other and against the input and
// output names, and it returns the text of the first conflict. Both stages report problems as text
// instead of throwing. The file predicates go by name alone, without opening anything, and
// UsesVideo combines them to tell whether a render needs the video path.
constexpr double kMaxOverlapSeconds = 3600.0;
// Keeps the later conversion to frames in range: 86400 seconds at 1000 frames a second is
// 86,400,000 frames, far inside int64_t.
constexpr double kMaxOffsetSeconds = 86400.0;
constexpr int32_t kMaxSide = 16384;
constexpr double kMaxBitrate = 1e10;  // bits a second

// Lowers ASCII letters only, so the result does not depend on the locale. The dot stays: "A.WEBP"
// gives ".webp", the form IsStillFile compares with.
std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

// Splits at the first x of either case, so "1280x720" gives 1280 and 720. Both sides are held to 1
// to kMaxSide before the casts to int32_t, which therefore cannot change a value.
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

// "8M", "2500k", "1.5m" or "800000": bits a second, with decimal k, M and G.
std::optional<int64_t> ParseBitrate(const std::string& text) {
  // Must come before text.back(), which is undefined on an empty string.
  if (text.empty()) return std::nullopt;
  double scale = 1.0;
  std::string digits = text;
  switch (text.back()) {
    case 'k':
    case 'K':
      scale = 1e3;
      break;
    case 'm':
    case 'M':
      scale = 1e6;
      break;
    case 'g':
    case 'G':
      scale = 1e9;
      break;
    default:
      break;
  }
  // A scale other than 1.0 means that a suffix letter was matched and has to go before the number
  // is parsed: "2500k" becomes "2500", then 2500 * 1e3 = 2,500,000 bits a second.
  if (scale != 1.0) digits.pop_back();
  const auto number = ParseNumber(digits);
  if (!number || !std::isfinite(*number) || !(*number > 0.0)) return std::nullopt;
  const double bits = *number * scale;
  // Both ends are allowed: "1k" (1000) and "10G" (1e10) pass, "0.5k" (500) does not.
  if (!(bits >= 1000.0) || bits > kMaxBitrate) return std::nullopt;  // checked before converting
  return int64_t(std::llround(bits));
}

std::string CodecNames() {
  std::string names;
  for (const video::Codec codec : video::AllCodecs()) {
    if (!names.empty()) names += ", ";
    names += video::CodecName(codec);
  }
  return names;
}

// Seconds from low (excluded unless low_included) to high; error names the option and range.
void ParseSeconds(const std::string& name, const std::string& text, double low, bool low_included,
                  double high, std::optional<double>& out, std::optional<std::string>& error) {
  const auto seconds = ParseNumber(text);
  // NaN compares false with everything and would slip past the range tests, so isfinite comes
  // first. With low at 0, a value of 0 passes for --offset, which includes it, and fails for the
  // two durations, which do not. On failure out keeps its former value.
  if (!seconds || !std::isfinite(*seconds) || *seconds < low ||
      (!low_included && !(*seconds > low)) || *seconds > high) {
    // The limits are cast to integers so that the message reads "0 to 3600"; std::to_string on a
    // double would add six decimals.
    error = name + " takes seconds, " + (low_included ? "from " : "more than ") +
            std::to_string(int64_t(low)) + " to " + std::to_string(int64_t(high));
    return;
  }
  out = *seconds;
}

// The codecs a container holds, for a message that says what to choose.
std::string CodecsFor(const std::string& container) {
  std::string names;
  for (const video::Codec codec : video::AllCodecs()) {
    // ContainerProblem returns a message when the codec does not fit the container, so a result
    // here means the codec is left out of the list.
    if (video::ContainerProblem(codec, container)) continue;
    if (!names.empty()) names += ", ";
    names += video::CodecName(codec);
  }
  return names;
}

// Returns early unless one of the three settings was given. The output is judged before the codec,
// since codec advice would mean nothing for PNG files.
std::optional<std::string> CheckEncoder(const VideoOptions& video, bool video_output) {
  const video::EncoderChoices& encoder = video.encoder;
  const bool given = encoder.crf || encoder.preset || encoder.bitrate;
  if (!given) return std::nullopt;
  if (!video_output)
    return "--crf, --encoder-preset and --bitrate set a video encoder; -o names "
           "PNG files";
  const std::string codec(video::CodecName(video.codec));
  if (encoder.crf && encoder.bitrate) {
    return "give either --crf (a constant quality) or --bitrate (a rate), not both";
  }
  if ((encoder.crf || encoder.bitrate) && !video::TakesQuality(video.codec)) {
    return "--crf and --bitrate set the quality of h264, h264-10, hevc, hevc-10 and vp9; " + codec +
           " has its own, set by its profile";
  }
  if (encoder.preset && !video::TakesSpeedPreset(video.codec)) {
    return "--encoder-preset chooses x264's and x265's speed (h264, h264-10, hevc, hevc-10); " +
           codec + " takes none";
  }
  // Completes the range check begun in ParseVideoOption, which lets values up to 63 through: --crf
  // 60 stands for vp9 and is refused here for h264.
  if (encoder.crf && *encoder.crf > 51 && video.codec != video::Codec::kVp9) {
    return "--crf for " + codec + " goes from 0 (best) to 51";
  }
  return std::nullopt;
}

// Stills open or close a clip transition for a duration, and only there.
std::optional<std::string> CheckStills(const VideoOptions& video) {
  const bool clips = video.clip_from || video.clip_to;
  if (!clips && (video.offset_seconds || video.from_duration || video.to_duration)) {
    return "--offset, --from-duration and --to-duration shape a transition between clips: --from "
           "CLIP --to CLIP --overlap SECONDS";
  }
  if (!clips) return std::nullopt;
  // The entries hold references into video, so nothing is copied and the table must not outlive
  // this call.
  const struct {
    const std::optional<fs::path>& file;
    const std::optional<double>& duration;
    const char* option;
  } sides[] = {{video.clip_from, video.from_duration, "--from-duration"},
               {video.clip_to, video.to_duration, "--to-duration"}};
  for (const auto& side : sides) {
    if (side.file && IsStillFile(*side.file) && !side.duration) {
      return "'" + side.file->string() + "' is a still picture: give how long it shows with " +
             side.option + " SECONDS";
    }
    // Both values are seconds, and equality is allowed: a 2 second overlap may use up a 2 second
    // still, but not one of 1.5 seconds.
    if (side.duration && video.overlap_seconds && *video.overlap_seconds > *side.duration) {
      return std::string("--overlap ") + "is longer than " + side.option + "'s still";
    }
  }
  // An offset of 3 and an overlap of 2 need 5 seconds, so a still shown for 4 is refused. Without
  // a --from-duration the first side's length is unknown here; PlaceOverlap makes the same test in
  // frames after probing the file.
  if (video.offset_seconds && video.from_duration && video.overlap_seconds &&
      *video.offset_seconds + *video.overlap_seconds > *video.from_duration) {
    return "--offset plus --overlap goes past the end of the --from-duration still";
  }
  return std::nullopt;
}

// Compares slider names without regard to ASCII case, so "completion" and "Completion" both count.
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

// Decides by exclusion: a name with an unknown extension counts as a clip, and an empty path,
// meaning no file was given, does not. A file can be a clip here and a still in IsStillFile, when
// ffmpeg has to read the picture.
bool IsClipFile(const fs::path& file) {
  return !file.empty() && !imaging::IsPictureFile(file);
}

bool IsStillFile(const fs::path& file) {
  if (imaging::IsPictureFile(file)) return true;
  // Pictures only ffmpeg reads, held as stills as well.
  const std::string extension = LowerExtension(file);
  for (const char* still : {".bmp", ".webp", ".tga"}) {
    if (extension == still) return true;
  }
  return false;
}

bool IsVideoFile(const fs::path& file) {
  return video::ContainerFor(file).has_value();
}

bool UsesVideo(const RenderOptions& render) {
  // A layer's file is looked at only when its kind is kFile; the other kinds do not take their
  // picture from a file.
  auto clip_layer = [](const LayerChoice& layer) {
    return layer.kind == LayerChoice::Kind::kFile && IsClipFile(layer.file);
  };
  return render.video.clip_from || render.video.clip_to || IsClipFile(render.input) ||
         clip_layer(render.reveal) || clip_layer(render.gradient) || IsVideoFile(render.output);
}

// Returning true means that the name was recognised, not that the value was good, so the caller
// has to look at error as well. take_value runs only after a name has matched, so an option
// belonging to another parser keeps its value. When take_value gives nullopt the branch stores
// nothing and still returns true.
bool ParseVideoOption(const std::string& name, bool has_inline_value,
                      const std::function<std::optional<std::string>()>& take_value,
                      RenderOptions& render, std::optional<std::string>& error) {
  VideoOptions& video = render.video;
  if (name == "--skip-existing") {
    // This option is a plain switch: take_value is not called, so the argument after it stays in
    // place for the caller.
    if (has_inline_value) error = name + " takes no value";
    render.skip_existing = true;
    return true;
  }
  if (name == "--overlap") {
    if (const auto v = take_value()) {
      const auto seconds = ParseNumber(*v);
      // Written as !(x > 0.0) so that NaN is refused too; infinity fails the upper limit.
      if (!seconds || !(*seconds > 0.0) || *seconds > kMaxOverlapSeconds) {
        error = "--overlap takes the transition's length in seconds, more than 0 and at most 3600";
      } else {
        video.overlap_seconds = *seconds;
      }
    }
    return true;
  }
  if (name == "--offset") {
    if (const auto v = take_value()) {
      ParseSeconds(name, *v, 0.0, true, kMaxOffsetSeconds, video.offset_seconds, error);
    }
    return true;
  }
  if (name == "--from-duration" || name == "--to-duration") {
    if (const auto v = take_value()) {
      ParseSeconds(name, *v, 0.0, false, kMaxOverlapSeconds,
                   name == "--from-duration" ? video.from_duration : video.to_duration, error);
    }
    return true;
  }
  if (name == "--audio") {
    if (const auto v = take_value()) {
      const char* names[] = {"mix", "first", "second", "none"};
      const AudioChoice choices[] = {AudioChoice::kMix, AudioChoice::kFirst, AudioChoice::kSecond,
                                     AudioChoice::kNone};
      for (size_t i = 0; i < std::size(names); ++i) {
        if (*v == names[i]) video.audio = choices[i];
      }
      if (!video.audio) error = "--audio takes mix, first, second or none";
    }
    return true;
  }
  if (name == "--clip-fit") {
    if (const auto v = take_value()) {
      if (*v == "fit") {
        video.clip_fit = ClipFit::kFit;
      } else if (*v == "fill") {
        video.clip_fit = ClipFit::kFill;
      } else if (*v == "stretch") {
        video.clip_fit = ClipFit::kStretch;
      } else {
        error = "--clip-fit takes fit, fill or stretch";
      }
    }
    return true;
  }
  if (name == "--crf") {
    if (const auto v = take_value()) {
      const auto crf = ParseInteger(*v);
      // The codec may be named later on the command line, so only the widest range, vp9's 63, can
      // be enforced now. CheckEncoder applies the limit of 51 for the others.
      if (!crf || *crf < 0 || *crf > 63) {
        error = "--crf takes a constant quality from 0 (best) to 51 (63 for vp9)";
      } else {
        video.encoder.crf = int(*crf);
      }
    }
    return true;
  }
  if (name == "--encoder-preset") {
    if (const auto v = take_value()) {
      const auto presets = video::SpeedPresets();
      if (std::find(presets.begin(), presets.end(), *v) == presets.end()) {
        error =
            "--encoder-preset takes x264's and x265's speeds: ultrafast, superfast, veryfast, "
            "faster, fast, medium, slow, slower, veryslow or placebo";
      } else {
        video.encoder.preset = *v;
      }
    }
    return true;
  }
  if (name == "--bitrate") {
    if (const auto v = take_value()) {
      const auto bits = ParseBitrate(*v);
      if (!bits) {
        error = "--bitrate takes bits a second from 1k to 10G, as in 8M or 2500k";
      } else {
        video.encoder.bitrate = *bits;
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
        // Stored as a numerator and a denominator, so 30000/1001 does not have to be rounded to a
        // decimal.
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
      if (const auto codec = video::CodecNamed(*v)) {
        video.codec = *codec;
      } else {
        error = "--codec takes " + CodecNames();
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

// The order matters: the clip pair and its overlap are settled first, then the stills, audio and
// size, and last the checks that need an output name. Later steps can thus rely on what earlier
// ones have established.
std::optional<std::string> CheckVideoCombination(const RenderOptions& render) {
  const VideoOptions& video = render.video;
  const bool clips = video.clip_from || video.clip_to;
  if (clips) {
    // clips is true when either side is a clip, so this catches a lone clip and a clip mixed with
    // a "Completion" number. RunVideoRender picks the transition on clip_from alone, and
    // VideoRun::Transition then dereferences clip_to without testing it.
    if (!video.clip_from || !video.clip_to || render.completion_from || render.completion_to) {
      return "a transition between clips takes two: --from CLIP --to CLIP (numbers after --from "
             "and --to set a sequence's \"Completion\")";
    }
    // PlaceOverlap dereferences overlap_seconds without a test and depends on this refusal.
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
    // OverlapFrame writes this slider anew for each overlap frame, so a value set by the user
    // would be lost without a word.
    if (SetsCompletion(render)) {
      return "a transition between clips runs \"Completion\" from 0 to 100 % over the overlap; "
             "drop -c";
    }
  } else if (video.overlap_seconds) {
    return "--overlap is the length of a transition between clips: --from CLIP --to CLIP";
  }
  if (const auto problem = CheckStills(video)) return problem;
  // SequenceAudio knows one source, the input clip, and treats each choice but none as that clip's
  // audio. Without this refusal, "second" would quietly deliver the first clip's sound.
  if (!clips && video.audio &&
      (*video.audio == AudioChoice::kMix || *video.audio == AudioChoice::kSecond)) {
    return "--audio mix and second take a second clip's audio: --from CLIP --to CLIP; a "
           "sequence keeps its input clip's audio (--audio first) or none";
  }
  // A clip is decoded at the requested size, but VideoRun::Sequence uses an -i picture at its own
  // size, which would then disagree with the layout.
  if (video.size && !clips && !IsClipFile(render.input)) {
    return "--size sets the size of a render from clips; a picture given with -i sets its own";
  }
  if (render.output.empty()) return std::nullopt;  // reported with the other options
  const bool video_output = IsVideoFile(render.output);
  // Tests the codec's value, not whether the option was given, so h264 passes with a PNG output.
  if (!video_output && video.codec != VideoCodec::kH264) {
    return "--codec chooses a video output's encoding; -o names no video file (.mp4, .m4v, "
           ".mov, .mkv, .avi, .webm, .mxf)";
  }
  if (video_output) {
    // Dereferencing is fine because IsVideoFile is true exactly when ContainerFor has a value.
    const std::string container = *video::ContainerFor(render.output);
    if (const auto problem = video::ContainerProblem(video.codec, container)) {
      return "-o '" + render.output + "': " + *problem + " (for this file choose --codec " +
             CodecsFor(container) + ")";
    }
  }
  if (const auto problem = CheckEncoder(video, video_output)) return problem;
  const bool pattern = FramePattern::LooksLikePattern(render.output);
  if (render.skip_existing && !pattern) {
    return "--skip-existing keeps frames already written; it needs numbered PNG files, as in "
           "-o 'frame_%04d.png'";
  }
  // Without a pattern PngSink gives each frame the same name, so a render of a whole clip needs
  // numbered files or a video. "-i in.mp4 -o out.png" is refused here; adding -n gets it past this
  // check.
  if ((clips || (IsClipFile(render.input) && !render.frame_count)) && !pattern && !video_output) {
    return "the render takes every frame of a clip; give -o a video file (.mp4, .mkv, ...) or a "
           "numbered pattern such as 'frame_%04d.png'";
  }
  return std::nullopt;
}

}  // namespace lumivane_tool
