// Frame rates as text, and the facts of a clip's first video stream from ffprobe.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>

#include "video/video.h"

namespace video {
namespace {

// In frames a second. Plausible applies it to fractions by multiplying by den rather than
// dividing, so a rate just over the bound is not rounded into it; ParseRate applies it to decimals
// before they are rounded to an integer.
constexpr int64_t kMaxRate = 1000;

// The whole text must be one number: empty text, "N/A", "12 " and a value beyond 64 bits give
// nullopt. A minus sign is accepted, so callers check the range themselves.
std::optional<int64_t> WholeNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> DecimalNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" as numbers, hence the finite test.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// At least one argument must be nonzero, or the divisor is 0; ParseRate checks this before it
// calls. 60/2 becomes 30/1, so equal rates compare equal and print alike.
Rational Reduced(int64_t num, int64_t den) {
  const int64_t divisor = std::gcd(num, den);
  return {num / divisor, den / divisor};
}

bool Plausible(Rational rate) {
  return rate.num > 0 && rate.den > 0 && rate.num <= kMaxRate * rate.den && rate.den <= 1000000 &&
         rate.num <= 1000000000;
}

// "streams.stream.0.width=64" and "format.duration=\"1.000000\"" as key and bare value.
std::map<std::string, std::string> ParseFlat(const std::string& text) {
  // Splits at the first '=' of a line, so a value may hold more of them. Lines without one are
  // skipped, a repeated key keeps its last value, and escapes inside quotes stay as written.
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const size_t equals = line.find('=');
    if (equals != line.npos) {
      std::string_view value = line.substr(equals + 1);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      values[std::string(line.substr(0, equals))] = std::string(value);
    }
    start = end + 1;
  }
  return values;
}

// The key prefix of the first stream of a type ("video" apart from cover art, or "audio").
std::optional<std::string> FirstStream(const std::map<std::string, std::string>& values,
                                       std::string_view type) {
  for (int index = 0;; ++index) {
    const std::string prefix = "streams.stream." + std::to_string(index) + ".";
    const auto found = values.find(prefix + "codec_type");
    // Streams are numbered without gaps from 0, so the first index with no codec_type marks the
    // end of the list.
    if (found == values.end()) return std::nullopt;
    if (found->second != type) continue;
    const auto cover = values.find(prefix + "disposition.attached_pic");
    if (cover != values.end() && cover->second == "1") continue;
    return prefix;
  }
}

StreamInfo VideoFacts(const std::map<std::string, std::string>& values, const std::string& name) {
  const std::optional<std::string> prefix = FirstStream(values, "video");
  // Gives empty text for a missing key and also when there is no video stream at all, so both
  // cases end in the same "it has no video" error below.
  auto value = [&](const std::string& key) -> std::string {
    const auto found = values.find(prefix.value_or("") + key);
    return !prefix || found == values.end() ? std::string() : found->second;
  };
  StreamInfo info;
  const auto width = WholeNumber(value("width"));
  const auto height = WholeNumber(value("height"));
  if (!width || !height) throw VideoError("cannot read the clip " + name + ": it has no video");
  // Checked on the 64-bit values: the product is formed only once both sides are within
  // kMaxDimension, and the casts to 32 bits come after.
  if (*width < 1 || *height < 1 || *width > imaging::kMaxDimension ||
      *height > imaging::kMaxDimension || *width * *height > imaging::kMaxPixels) {
    throw VideoError("cannot read the clip " + name + ": its size " + std::to_string(*width) + "x" +
                     std::to_string(*height) + " is out of range");
  }
  info.width = int32_t(*width);
  info.height = int32_t(*height);
  info.codec = value("codec_name");
  info.pixel_format = value("pix_fmt");
  info.color = {value("color_space"), value("color_primaries"), value("color_transfer"),
                value("color_range")};
  const auto average = ParseRate(value("avg_frame_rate"));
  const auto base = ParseRate(value("r_frame_rate"));
  // ffprobe writes "0/0" for a rate it does not know; ParseRate rejects that, which moves the
  // choice on to the base rate and then to 25.
  info.frame_rate = average ? *average : base ? *base : Rational{25, 1};
  if (const auto frames = WholeNumber(value("nb_frames")); frames && *frames > 0) {
    info.frame_count = *frames;
  }
  auto duration = DecimalNumber(value("duration"));
  // Some containers record a duration only for the whole file. That one is used when the stream's
  // does not parse; a stream duration that parses as zero stays in charge and leaves info.duration
  // unset.
  if (!duration) {
    const auto format = values.find("format.duration");
    if (format != values.end()) duration = DecimalNumber(format->second);
  }
  if (duration && *duration > 0.0) info.duration = *duration;
  return info;
}

// A track whose rate or channels are out of reason is no track to mix.
std::optional<AudioStreamInfo> AudioFacts(const std::map<std::string, std::string>& values) {
  const std::optional<std::string> prefix = FirstStream(values, "audio");
  if (!prefix) return std::nullopt;
  auto value = [&](const std::string& key) -> std::string {
    const auto found = values.find(*prefix + key);
    return found == values.end() ? std::string() : found->second;
  };
  const auto rate = WholeNumber(value("sample_rate"));
  const auto channels = WholeNumber(value("channels"));
  // Returns nullopt instead of throwing as VideoFacts does: a clip without a usable track still
  // probes well.
  if (!rate || !channels || *rate < 1000 || *rate > 768000 || *channels < 1 || *channels > 64) {
    return std::nullopt;
  }
  AudioStreamInfo audio;
  audio.sample_rate = int32_t(*rate);
  audio.channels = int32_t(*channels);
  audio.channel_layout = value("channel_layout");
  // Leaves empty text as the only mark of an unknown layout.
  if (audio.channel_layout == "unknown") audio.channel_layout.clear();
  return audio;
}

}  // namespace

std::optional<Rational> ParseRate(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash != text.npos) {
    const auto num = WholeNumber(text.substr(0, slash));
    const auto den = WholeNumber(text.substr(slash + 1));
    // Both must be positive before Reduced divides by their common divisor.
    if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
    // Reduced first, so the limits apply to lowest terms: 50000000/2000000 passes as 25/1 although
    // its denominator is over a million.
    const Rational rate = Reduced(*num, *den);
    return Plausible(rate) ? std::optional<Rational>(rate) : std::nullopt;
  }
  // Tried before the decimal form, so "30" is exactly 30/1.
  if (const auto whole = WholeNumber(text)) {
    const Rational rate{*whole, 1};
    return Plausible(rate) ? std::optional<Rational>(rate) : std::nullopt;
  }
  const auto decimal = DecimalNumber(text);
  if (!decimal || !(*decimal > 0.0) || *decimal > double(kMaxRate)) return std::nullopt;
  // 29.97 is 30000/1001 in practice; other decimals are taken to a thousandth.
  for (const int64_t base : {24, 30, 48, 60, 120}) {
    // 23.98 lies 0.004 from 24000/1001 and becomes that fraction; 29.98 lies 0.01 from 30000/1001
    // and goes on to the thousandths.
    if (std::fabs(*decimal - double(base) * 1000.0 / 1001.0) < 0.005) {
      return Rational{base * 1000, 1001};
    }
  }
  const auto thousandths = int64_t(std::llround(*decimal * 1000.0));
  // A positive decimal below 0.0005 rounds to no thousandths at all.
  if (thousandths <= 0) return std::nullopt;
  // 12.5 gives 12500/1000, reduced to 25/2.
  return Reduced(thousandths, 1000);
}

std::string FormatRate(Rational rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Judged by the name alone: formats with samples wider than a byte end in their byte order, so
// "yuv420p10le" is deep and "yuv420p" is not.
bool HasDeepSamples(std::string_view pixel_format) {
  const bool endian = pixel_format.ends_with("le") || pixel_format.ends_with("be");
  if (!endian) return false;
  // Packed formats of fewer bits that still name their byte order.
  for (std::string_view shallow : {"565", "555", "rgb444", "bgr444"}) {
    if (pixel_format.find(shallow) != pixel_format.npos) return false;
  }
  return true;
}

int64_t StreamInfo::FramesAt(Rational rate) const {
  if (duration && *duration > 0.0 && rate.num > 0) {
    // A duration a file claims may be absurd; the frames stay within what llround can take.
    const double frames = std::min(*duration * rate.value(), 1e15);
    // Rounded to the nearest frame: 2.5 seconds at 30000/1001 is 74.93, so 75. A very short clip
    // still counts as one frame.
    return std::max<int64_t>(1, std::llround(frames));
  }
  // The container's own count, not rescaled to rate.
  return std::max<int64_t>(1, frame_count.value_or(1));
}

StreamInfo Probe(const Tools& tools, const std::filesystem::path& file,
                 const std::function<bool()>& stop, std::chrono::milliseconds time_limit) {
  const std::string name = "'" + file.string() + "'";
  // Taking the error code makes a failed file check end in the VideoError below rather than a
  // filesystem exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw VideoError(
        "cannot read the clip " + name + ": " +
        (std::filesystem::exists(file, error) ? "it is not a regular file" : "no such file"));
  }
  Finished probe;
  try {
    // VideoFacts and AudioFacts see only the entries requested here; a key they read but this list
    // lacks looks like one the file does not have. ParseFlat depends on the flat format.
    probe = RunProgram(tools.ffprobe,
                       {"-v", "error", "-show_entries",
                        "stream=codec_type,width,height,avg_frame_rate,r_frame_rate,nb_frames,"
                        "duration,codec_name,pix_fmt,color_space,color_primaries,color_transfer,"
                        "color_range,sample_rate,channels,channel_layout:stream_disposition="
                        "attached_pic:format=duration",
                        "-of", "flat", FileArgument(file)},
                       {.time = time_limit, .stop = stop});
  } catch (const Stopped&) {
    // Stopped derives from VideoError, so it is caught first; otherwise the next handler would
    // turn a stop request into a clip that cannot be read.
    throw;
  } catch (const VideoError& failure) {
    throw VideoError("cannot read the clip " + name + ": " + failure.what());
  }
  // Also covers an ffprobe ended by a signal, which Wait reports as 128 plus its number.
  if (probe.status != 0) {
    throw VideoError("cannot read the clip " + name + ": " +
                     (probe.error.empty() ? "ffprobe failed" : probe.error));
  }
  const auto values = ParseFlat(probe.output);
  StreamInfo info = VideoFacts(values, name);
  info.audio = AudioFacts(values);
  return info;
}

}  // namespace video
