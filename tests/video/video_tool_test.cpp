// The built lumivane tool with clips and videos: transitions between clips made by ffmpeg's own
// test sources inside the test, their exact ends, frame count and timing, rates and sizes that
// differ, animated gradients, and failures that leave no file and no process behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tool/temp_folder.h"
#include "ci_skip.h"
#include "imaging/imaging.h"
#include "video/video.h"

namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
  int status = -1;
  std::string err;
};

class VideoTool : public testing::Test {
 protected:
  void SetUp() override {
    try {
      tools_ = video::FindTools(std::nullopt, std::nullopt);
    } catch (const video::VideoError& error) {
      LUMIVANE_SKIP_UNLESS_CI(error.what() << " (the ffmpeg package is not installed)");
    }
  }

  fs::path File(const std::string& name) const { return folder_.path() / name; }

  // The tool, with the environment's variables set (NAME=VALUE) when given.
  Outcome Tool(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    fs::path program = LUMIVANE_TOOL_PATH;
    if (!environment.empty()) {
      environment.push_back(LUMIVANE_TOOL_PATH);
      arguments.insert(arguments.begin(), environment.begin(), environment.end());
      program = "/usr/bin/env";
    }
    const video::Finished finished = video::RunProgram(program, arguments);
    return {finished.status, finished.error};
  }

  // A lossless clip from one of ffmpeg's test sources, with a sound source's audio when given.
  fs::path Clip(const std::string& name, const std::string& source, const std::string& sound = {},
                const std::string& pixels = "bgra") {
    const fs::path file = File(name);
    std::vector<std::string> arguments = {"-hide_banner", "-nostdin", "-loglevel", "error",
                                          "-f",           "lavfi",    "-i",        source};
    if (!sound.empty()) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", sound});
    arguments.insert(arguments.end(), {"-c:v", "ffv1", "-pix_fmt", pixels});
    if (!sound.empty()) arguments.insert(arguments.end(), {"-c:a", "pcm_s16le", "-shortest"});
    arguments.push_back(video::FileArgument(file));
    const video::Finished made = video::RunProgram(tools_.ffmpeg, arguments);
    EXPECT_EQ(made.status, 0) << made.error;
    return file;
  }

  // ffprobe's JSON of every stream, frames counted.
  nlohmann::json Streams(const fs::path& file) {
    const video::Finished probe =
        video::RunProgram(tools_.ffprobe, {"-v", "error", "-count_frames", "-show_streams", "-of",
                                           "json", video::FileArgument(file)});
    EXPECT_EQ(probe.status, 0) << probe.error;
    return nlohmann::json::parse(probe.output, nullptr, false)["streams"];
  }

  // The first audio track mixed to mono, as 32-bit float samples.
  std::vector<float> MonoSamples(const fs::path& file) {
    const video::Finished decoded = video::RunProgram(
        tools_.ffmpeg,
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", video::FileArgument(file), "-map",
         "0:a:0", "-ac", "1", "-f", "f32le", "pipe:1"},
        {.output_bytes = size_t(64) << 20, .time = std::nullopt, .stop = {}});
    EXPECT_EQ(decoded.status, 0) << decoded.error;
    std::vector<float> samples(decoded.output.size() / sizeof(float));
    std::memcpy(samples.data(), decoded.output.data(), samples.size() * sizeof(float));
    return samples;
  }

  std::vector<RgbaImage> Frames(const fs::path& file, int32_t width, int32_t height,
                                video::Rational rate = {12, 1}) {
    video::VideoReader::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.rate = rate;
    video::VideoReader reader(tools_, file, settings);
    std::vector<RgbaImage> frames;
    for (RgbaImage frame; reader.Next(frame);) frames.push_back(frame);
    return frames;
  }

  std::string Probe(const fs::path& file, const std::string& entries) {
    const video::Finished probe = video::RunProgram(
        tools_.ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         entries, "-of", "csv=p=0", video::FileArgument(file)});
    EXPECT_EQ(probe.status, 0) << probe.error;
    return probe.output;
  }

  video::Tools tools_;
  TempFolder folder_;
};

TEST_F(VideoTool, TransitionRunsFromTheEndOfOneClipIntoTheStartOfTheOther) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=64x48:rate=12:d=1");
  const fs::path b = Clip("b.mkv", "testsrc=size=64x48:rate=12:d=1");
  const Outcome run = Tool({"render", "--from", a, "--to", b, "--overlap", "0.5", "--gradient-gen",
                            "linear:30", "-s", "8", "-o", File("out.mkv"), "--codec", "lossless"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("frame 18 (18 of 18"));  // progress, frame by frame

  const auto from = Frames(a, 64, 48);
  const auto to = Frames(b, 64, 48);
  const auto out = Frames(File("out.mkv"), 64, 48);
  ASSERT_EQ(from.size(), 12u);
  ASSERT_EQ(to.size(), 12u);
  ASSERT_EQ(out.size(), 18u);  // 12 + 12 - 6 overlapping frames
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i].samples, from[i].samples) << "frame " << i;
  EXPECT_EQ(out[6].samples, from[6].samples);  // the overlap starts at "Completion" 0 ...
  EXPECT_EQ(out[11].samples, to[5].samples);   // ... and ends at 100 %
  for (size_t i = 7; i < 11; ++i) {
    EXPECT_NE(out[i].samples, from[i].samples) << "frame " << i;
    EXPECT_NE(out[i].samples, to[i - 6].samples) << "frame " << i;
  }
  for (size_t i = 12; i < 18; ++i) EXPECT_EQ(out[i].samples, to[i - 6].samples) << "frame " << i;
  // Timing: 12 frames a second, frame i at i/12 s.
  EXPECT_EQ(Probe(File("out.mkv"), "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
            "ffv1,64,48,12/1,18\n");
  const std::string times = Probe(File("out.mkv"), "frame=pts_time");
  std::istringstream lines(times);
  int index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    EXPECT_NEAR(std::stod(line), index / 12.0, 0.002) << "frame " << index;
  }
  EXPECT_EQ(index, 18);

  // The default: H.264 in MP4 that any player reads; and the same frames as PNG files.
  ASSERT_EQ(
      Tool({"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", File("out.mp4"), "-q"})
          .status,
      0);
  EXPECT_EQ(Probe(File("out.mp4"), "stream=codec_name,pix_fmt,r_frame_rate,nb_read_frames"),
            "h264,yuv420p,12/1,18\n");
  fs::create_directory(File("png"));
  const std::vector<std::string> to_png = {
      "render",         "--from",    a,    "--to", b,    "--overlap",           "0.5",
      "--gradient-gen", "linear:30", "-s", "8",    "-o", File("png/f_%02d.png")};
  ASSERT_EQ(Tool(to_png).status, 0);
  ASSERT_EQ(TempFolder::EntriesOf(File("png")).size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "png/f_%02zu.png", i + 1);
    EXPECT_EQ(imaging::ReadPng(File(name)).samples, out[i].samples) << name;
  }
  // Run again with --skip-existing: every frame is kept, none rendered.
  std::vector<std::string> again = to_png;
  again.push_back("--skip-existing");
  const Outcome kept = Tool(again);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.err, HasSubstr("f_18.png (kept"));
  EXPECT_THAT(kept.err, Not(HasSubstr("f_09.png\n")));
}

// Frames rendered several at once are the frames of one at a time, in their order: a transition
// whose gradient is a clip, written as PNG files, and a sequence over clips into a video.
TEST_F(VideoTool, FramesInFlightGiveTheFramesOfOneAtATime) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=64x48:rate=12:d=1");
  const fs::path b = Clip("b.mkv", "testsrc=size=64x48:rate=12:d=1");
  const fs::path g = Clip("g.mkv", "color=c=white:size=64x48:rate=12:d=1,fade=in:0:12");
  for (const std::string in_flight : {"1", "5"}) {
    SCOPED_TRACE(in_flight + " in flight");
    const std::vector<std::string> environment = {"LUMIVANE_FRAMES_IN_FLIGHT=" + in_flight};
    fs::create_directory(File("t" + in_flight));
    const Outcome transition =
        Tool({"render", "--from", a, "--to", b, "--overlap", "0.75", "--gradient", g, "-s", "8",
              "-o", File("t" + in_flight + "/f_%02d.png")},
             environment);
    ASSERT_EQ(transition.status, 0) << transition.err;
    // Progress comes in frame order whatever the order the renders finish in.
    EXPECT_LT(transition.err.find("frame 1 ("), transition.err.find("frame 15 ("))
        << transition.err;
    const Outcome sequence =
        Tool({"render", "-i", a, "--reveal", b, "--gradient", g, "-n", "9", "-s", "8", "-o",
              File("s" + in_flight + ".mkv"), "--codec", "lossless", "-q"},
             environment);
    ASSERT_EQ(sequence.status, 0) << sequence.err;
  }
  ASSERT_EQ(TempFolder::EntriesOf(File("t5")).size(), 15u);  // 12 + 12 - 9 overlapping frames
  for (int i = 1; i <= 15; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f_%02d.png", i);
    EXPECT_EQ(imaging::ReadPng(File(std::string("t5") + name)).samples,
              imaging::ReadPng(File(std::string("t1") + name)).samples)
        << name;
  }
  const auto alone = Frames(File("s1.mkv"), 64, 48);
  const auto at_once = Frames(File("s5.mkv"), 64, 48);
  ASSERT_EQ(alone.size(), 9u);
  ASSERT_EQ(at_once.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(at_once[i].samples, alone[i].samples) << "frame " << i;
}

// The overlap's frames are rendered while the first clip is read, where its probe places the
// overlap. A clip whose header claims another length than it has ends with the overlap its
// frames show instead, at one frame in flight and at several: one cut short (as if --offset had
// placed the overlap), and one whose header claims half its length (as the same clip with an
// honest header).
TEST_F(VideoTool, AFirstClipOfAnotherLengthThanItClaimsEndsWithTheOverlapItsFramesShow) {
  const fs::path whole = Clip("whole.mkv", "testsrc2=size=64x48:rate=12:d=2");
  const fs::path b = Clip("b.mkv", "testsrc=size=64x48:rate=12:d=2");
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const fs::path cut = File("cut.mkv");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4);
  // The segment's duration: its element's ID and size, then a big-endian double in ms.
  const size_t at = bytes.find(std::string("\x44\x89\x88", 3));
  ASSERT_NE(at, std::string::npos);
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits = bits << 8 | uint8_t(bytes[at + 3 + i]);
  bits = std::bit_cast<uint64_t>(std::bit_cast<double>(bits) / 2);
  for (size_t i = 0; i < 8; ++i) bytes[at + 3 + i] = char(bits >> (56 - 8 * i));
  const fs::path claims_half = File("claims_half.mkv");
  std::ofstream(claims_half, std::ios::binary) << bytes;
  ASSERT_EQ(Probe(claims_half, "format=duration"), "1.000000\n");
  ASSERT_EQ(Frames(claims_half, 64, 48).size(), 24u);
  const fs::path honest = File("honest.mkv");
  ASSERT_EQ(video::RunProgram(tools_.ffmpeg, {"-v", "error", "-i", claims_half.string(), "-c",
                                              "copy", honest.string()})
                .status,
            0);

  const size_t cut_frames = Frames(cut, 64, 48).size();
  ASSERT_GT(cut_frames, 12u);  // the probe's 24 less the overlap's 12 lies within what it has
  ASSERT_LT(cut_frames, 24u);
  const auto render = [&](const fs::path& from, const std::string& out,
                          const std::vector<std::string>& more, const std::string& in_flight) {
    std::vector<std::string> arguments = {"render",           "--from",    from.string(), "--to",
                                          b.string(),         "--overlap", "1",           "-o",
                                          File(out).string(), "--codec",   "lossless",    "-q"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Outcome run = Tool(arguments, {"LUMIVANE_FRAMES_IN_FLIGHT=" + in_flight});
    EXPECT_EQ(run.status, 0) << run.err;
    return Frames(File(out), 64, 48);
  };
  const auto cut_placed = render(cut, "cut_placed.mkv",
                                 {"--offset", std::to_string(double(cut_frames - 12) / 12.0)}, "1");
  ASSERT_EQ(cut_placed.size(), cut_frames + 12);  // the cut clip, then the second's last 12
  const auto honest_out = render(honest, "honest_out.mkv", {}, "1");
  ASSERT_EQ(honest_out.size(), 36u);
  for (const std::string in_flight : {"1", "5"}) {
    for (const auto& [from, expected] :
         {std::pair{cut, &cut_placed}, std::pair{claims_half, &honest_out}}) {
      const auto found = render(from, "found.mkv", {"--overwrite"}, in_flight);
      ASSERT_EQ(found.size(), expected->size()) << from << ", " << in_flight << " in flight";
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].samples, (*expected)[i].samples)
            << from << ", frame " << i << ", " << in_flight << " in flight";
      }
    }
  }
}

double RateOf(const nlohmann::json& stream) {
  const std::string rate = stream.value("r_frame_rate", "0/1");
  return std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
}

const nlohmann::json* StreamOf(const nlohmann::json& streams, const std::string& type) {
  for (const nlohmann::json& stream : streams) {
    if (stream.value("codec_type", "") == type) return &stream;
  }
  return nullptr;
}

// Transitions and sequences with and without audio, of other sizes, rates and depths, placed
// and encoded every way, checked through ffprobe: the streams there are, their codecs, frames,
// sample rates and colour tags, and the exact length of uncompressed audio.
TEST_F(VideoTool, ClipCasesKeepTheirAudioAndEncodeAsAsked) {
  Clip("a.mkv", "testsrc2=size=64x36:rate=12:d=1", "sine=f=440:r=44100:d=1");
  Clip("b.mkv", "testsrc=size=80x60:rate=24:d=1", "sine=f=2000:r=48000:d=1,aformat=cl=stereo");
  Clip("mute.mkv", "testsrc2=size=64x36:rate=12:d=1");
  Clip("deep.mkv", "testsrc2=size=64x36:rate=12:d=1", {}, "yuv420p10le");
  imaging::WritePng(File("title.png"), imaging::RgbaImage::Make(64, 36, 8), false);
  const struct Case {
    std::string label;
    std::vector<std::string> arguments;  // after render; -o is File(output)
    std::string output;
    std::string video_codec;
    std::string pixel_format;
    int frames;
    std::string audio_codec;  // empty: no audio stream
    int sample_rate;
    int channels;
    int64_t samples;  // exact, for PCM; 0: not checked
    std::string said;
  } cases[] = {
      {"a crossfade into another rate and layout: the first clip's",
       {"--from", "a.mkv", "--to", "b.mkv", "--overlap", "0.5", "--codec", "lossless"},
       "ab.mkv",
       "ffv1",
       "bgra",
       18,
       "pcm_s24le",
       44100,
       1,
       66150,
       "b.mkv' 80x60 at 24 fps into 64x36 at 12 fps"},
      {"the default delivery",
       {"--from", "a.mkv", "--to", "b.mkv", "--overlap", "0.5"},
       "ab.mp4",
       "h264",
       "yuv420p",
       18,
       "aac",
       44100,
       1,
       0,
       "18 frames with audio"},
      {"a first clip without audio: 48 kHz stereo, silence first",
       {"--from", "mute.mkv", "--to", "b.mkv", "--overlap", "0.5", "--codec", "lossless"},
       "mb.mkv",
       "ffv1",
       "bgra",
       18,
       "pcm_s24le",
       48000,
       2,
       72000,
       "with audio"},
      {"WebM takes VP9 and Opus at 48 kHz",
       {"--from", "a.mkv", "--to", "mute.mkv", "--overlap", "0.5", "--codec", "vp9", "--crf", "40"},
       "am.webm",
       "vp9",
       "yuv420p",
       18,
       "opus",
       48000,
       1,
       0,
       "with audio"},
      {"no audio asked for",
       {"--from", "a.mkv", "--to", "b.mkv", "--overlap", "0.5", "--audio", "none"},
       "none.mp4",
       "h264",
       "yuv420p",
       18,
       "",
       0,
       0,
       0,
       "18 frames in"},
      {"no clip has audio",
       {"--from", "mute.mkv", "--to", "mute.mkv", "--overlap", "0.5"},
       "mm.mp4",
       "h264",
       "yuv420p",
       18,
       "",
       0,
       0,
       0,
       "18 frames in"},
      {"an offset drops the rest of the first clip: 3 + 6 + 6 frames",
       {"--from", "a.mkv", "--to", "b.mkv", "--overlap", "0.5", "--offset", "0.25", "--codec",
        "prores", "--easing", "in-out"},
       "offset.mov",
       "prores",
       "yuv422p10le",
       15,
       "pcm_s24le",
       44100,
       1,
       55125,
       "15 frames"},
      {"a still opens the transition at the second clip's rate: 24 + 24 - 12",
       {"--from", "title.png", "--from-duration", "1", "--to", "b.mkv", "--overlap", "0.5",
        "--codec", "lossless"},
       "still.mkv",
       "ffv1",
       "bgra",
       36,
       "pcm_s24le",
       48000,
       2,
       72000,
       "24 frames a second"},
      {"a deep clip stays deep",
       {"--from", "deep.mkv", "--to", "a.mkv", "--overlap", "0.5", "--codec", "hevc-10",
        "--encoder-preset", "ultrafast"},
       "deep.mkv.mkv",
       "hevc",
       "yuv420p10le",
       18,
       "aac",
       48000,
       2,
       0,
       "16 bits per channel"},
      {"DNxHR in MXF at a broadcast rate",
       {"--from", "a.mkv", "--to", "b.mkv", "--overlap", "0.5", "--codec", "dnxhr-hq", "--fps",
        "25", "--size", "256x144"},
       "ab.mxf",
       "dnxhd",
       "yuv422p",
       37,
       "pcm_s24le",
       48000,
       1,
       71040,
       "at 12 fps into 256x144 at 25"},
      {"a sequence from a clip keeps its audio",
       {"-i", "a.mkv", "--reveal", "b.mkv", "-c", "50", "--codec", "lossless"},
       "seq.mkv",
       "ffv1",
       "bgra",
       12,
       "pcm_s24le",
       44100,
       1,
       44100,
       "12 frames with audio"},
      {"a clip alone changes nothing, and says so",
       {"-i", "a.mkv", "--codec", "lossless"},
       "alone.mkv",
       "ffv1",
       "bgra",
       12,
       "pcm_s24le",
       44100,
       1,
       44100,
       "rendered unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments = {"render"};
    for (const std::string& word : c.arguments) {
      arguments.push_back(fs::exists(File(word)) ? File(word).string() : word);
    }
    arguments.insert(arguments.end(), {"-o", File(c.output)});
    const Outcome run = Tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said));
    const nlohmann::json streams = Streams(File(c.output));
    const nlohmann::json* video_stream = StreamOf(streams, "video");
    ASSERT_NE(video_stream, nullptr);
    EXPECT_EQ(video_stream->value("codec_name", ""), c.video_codec);
    EXPECT_EQ(video_stream->value("pix_fmt", ""), c.pixel_format);
    EXPECT_EQ(video_stream->value("nb_read_frames", ""), std::to_string(c.frames));
    if (c.pixel_format.starts_with("yuv")) {
      EXPECT_EQ(video_stream->value("color_space", ""), "bt709");
      EXPECT_EQ(video_stream->value("color_primaries", ""), "bt709");
      EXPECT_EQ(video_stream->value("color_transfer", ""), "bt709");
      EXPECT_EQ(video_stream->value("color_range", ""), "tv");
    }
    const nlohmann::json* audio = StreamOf(streams, "audio");
    if (c.audio_codec.empty()) {
      EXPECT_EQ(audio, nullptr);
      continue;
    }
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->value("codec_name", ""), c.audio_codec);
    EXPECT_EQ(audio->value("sample_rate", ""), std::to_string(c.sample_rate));
    EXPECT_EQ(audio->value("channels", 0), c.channels);
    if (c.samples > 0) {
      EXPECT_EQ(int64_t(MonoSamples(File(c.output)).size()), c.samples);
    } else {  // a compressed track's length, to the codec's padding
      EXPECT_NEAR(double(MonoSamples(File(c.output)).size()) / c.sample_rate,
                  c.frames / RateOf(*video_stream), 0.05);
    }
  }
}

// The amplitude of one frequency in samples [start, start + count) at rate.
double Amplitude(const std::vector<float>& samples, size_t start, size_t count, double frequency,
                 double rate) {
  double re = 0.0;
  double im = 0.0;
  for (size_t i = start; i < start + count && i < samples.size(); ++i) {
    const double phase = 2.0 * M_PI * frequency * double(i) / rate;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / double(count);
}

// Two sines of different pitch: the first alone until the overlap, both at about half in its
// middle, the second alone after it.
TEST_F(VideoTool, TheOverlapsAudioIsACrossfade) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=64x36:rate=12:d=1", "sine=f=440:r=44100:d=1");
  const fs::path b = Clip("b.mkv", "testsrc=size=64x36:rate=12:d=1", "sine=f=2000:r=22050:d=1");
  const Outcome run = Tool({"render", "--from", a, "--to", b, "--overlap", "0.5", "--codec",
                            "lossless", "-o", File("ab.mkv"), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<float> samples = MonoSamples(File("ab.mkv"));
  ASSERT_EQ(samples.size(), 66150u);  // 1.5 s at the first clip's 44.1 kHz
  const size_t window = 2205;         // 0.05 s: whole cycles of both
  auto at = [&](double seconds, double frequency) {
    return Amplitude(samples, size_t(seconds * 44100) - window / 2, window, frequency, 44100);
  };
  const double first = at(0.25, 440);
  const double second = at(1.25, 2000);
  EXPECT_NEAR(first, 0.125, 0.01);  // the sine source's amplitude
  EXPECT_NEAR(second, 0.125, 0.01);
  EXPECT_LT(at(0.25, 2000), 0.005);
  EXPECT_LT(at(1.25, 440), 0.005);
  EXPECT_NEAR(at(0.75, 440) / first, 0.5, 0.08);
  EXPECT_NEAR(at(0.75, 2000) / second, 0.5, 0.08);
  EXPECT_GT(at(0.6, 440), at(0.9, 440));  // fading out, and in
  EXPECT_LT(at(0.6, 2000), at(0.9, 2000));
}

TEST_F(VideoTool, OtherRatesAndSizesAreReconciled) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=64x48:rate=12:d=1");
  const fs::path b = Clip("b.mkv", "testsrc=size=80x60:rate=24:d=1");
  ASSERT_EQ(Tool({"render", "--from", a, "--to", b, "--overlap", "0.25", "-o", File("first.mkv"),
                  "--codec", "lossless", "-q"})
                .status,
            0);
  EXPECT_EQ(Probe(File("first.mkv"), "stream=width,height,r_frame_rate,nb_read_frames"),
            "64,48,12/1,21\n");  // the first clip's size and rate: 12 + 12 - 3
  ASSERT_EQ(Tool({"render", "--from", a, "--to", b, "--overlap", "0.25", "-o", File("given.mkv"),
                  "--codec", "lossless", "--fps", "24", "--size", "32x20", "-q"})
                .status,
            0);
  EXPECT_EQ(Probe(File("given.mkv"), "stream=width,height,r_frame_rate,nb_read_frames"),
            "32,20,24/1,42\n");  // 24 + 24 - 6

  // A tall white clip into the wide frames: fitted between black bars (the default), filling
  // them, or stretched over them.
  const fs::path tall = Clip("tall.mkv", "color=c=white:size=16x48:rate=12:d=1");
  const struct {
    const char* fit;
    bool black_sides;
  } fits[] = {{"fit", true}, {"fill", false}, {"stretch", false}};
  for (const auto& f : fits) {
    SCOPED_TRACE(f.fit);
    const fs::path out = File(std::string(f.fit) + ".mkv");
    const Outcome run = Tool({"render", "--from", a, "--to", tall, "--overlap", "0.25", "-o", out,
                              "--codec", "lossless", "--clip-fit", f.fit});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("tall.mkv' 16x48 at 12 fps into 64x48 at 12 fps"));
    const RgbaImage last = Frames(out, 64, 48).back();
    const uint16_t side = last.samples[(size_t(24) * 64 + 2) * 4];  // red, left edge, middle row
    const uint16_t middle = last.samples[(size_t(24) * 64 + 32) * 4];
    EXPECT_EQ(side, f.black_sides ? 0 : 255);
    EXPECT_EQ(middle, 255);
  }
}

TEST_F(VideoTool, AClipAsGradientAnimatesWithTime) {
  // Still colours between which only the gradient moves.
  const fs::path a = Clip("a.mkv", "color=c=orange:size=64x48:rate=12:d=0.5");
  const fs::path b = Clip("b.mkv", "color=c=navy:size=64x48:rate=12:d=0.5");
  const fs::path moving = Clip("g.mkv", "color=c=white:size=64x48:rate=12:d=0.5,fade=in:0:6");
  imaging::WritePng(File("still.png"), Frames(moving, 64, 48).front(), false);
  for (const char* gradient : {"g.mkv", "still.png"}) {
    const Outcome run =
        Tool({"render", "-i", a, "--reveal", b, "--gradient", File(gradient), "-c", "50", "-s",
              "10", "-o", File(std::string(gradient) + ".out.mkv"), "--codec", "lossless", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const auto animated = Frames(File("g.mkv.out.mkv"), 64, 48);
  const auto still = Frames(File("still.png.out.mkv"), 64, 48);
  ASSERT_EQ(animated.size(), 6u);  // every frame of the input clip
  ASSERT_EQ(still.size(), 6u);
  EXPECT_EQ(animated[0].samples, still[0].samples);  // the same gradient on the first frame
  EXPECT_EQ(still[5].samples, still[0].samples);
  EXPECT_NE(animated[5].samples, animated[0].samples);  // the gradient moved
}

TEST_F(VideoTool, FailuresExitNonZeroAndLeaveNoFileAndNoProcess) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=64x48:rate=12:d=1");
  const fs::path b = Clip("b.mkv", "testsrc=size=64x48:rate=12:d=1");
  std::ofstream(File("notes.mp4")) << "not a video";
  // An ffmpeg that decodes but cannot encode.
  {
    std::ofstream wrapper(File("broken-ffmpeg"));
    wrapper << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = pipe:0 ] && { echo 'encoder on fire' "
               ">&2; exit 1; }; done\nexec "
            << tools_.ffmpeg.string() << " \"$@\"\n";
  }
  fs::permissions(File("broken-ffmpeg"), fs::perms::owner_all);
  // One that encodes but cannot add the audio, which copies the encoded video.
  {
    std::ofstream wrapper(File("no-mux-ffmpeg"));
    wrapper << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = copy ] && { echo 'muxer on fire' "
               ">&2; exit 1; }; done\nexec "
            << tools_.ffmpeg.string() << " \"$@\"\n";
  }
  fs::permissions(File("no-mux-ffmpeg"), fs::perms::owner_all);
  const fs::path sound = Clip("s.mkv", "testsrc2=size=64x48:rate=12:d=1", "sine=d=1");
  const std::vector<std::string> inputs = {"a.mkv",         "b.mkv",     "broken-ffmpeg",
                                           "no-mux-ffmpeg", "notes.mp4", "s.mkv"};
  const std::string out = File("out.mp4");
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    const char* message;
  } cases[] = {
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out, "--ffmpeg",
        "/nowhere/ffmpeg"},
       {},
       1,
       "'/nowhere/ffmpeg': no such file"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out},
       {"PATH=/nonexistent"},
       1,
       "apt-get install ffmpeg"},
      {{"render", "--from", File("notes.mp4"), "--to", b, "--overlap", "0.5", "-o", out},
       {},
       1,
       "notes.mp4"},
      {{"render", "--from", a, "--to", File("gone.mp4"), "--overlap", "0.5", "-o", out},
       {},
       1,
       "no such file"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out, "--ffmpeg",
        File("broken-ffmpeg")},
       {},
       1,
       "encoder on fire"},
      {{"render", "--from", sound, "--to", b, "--overlap", "0.5", "-o", out, "--ffmpeg",
        File("no-mux-ffmpeg")},
       {},
       1,
       "muxer on fire"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out, "--size", "63x48"},
       {},
       2,
       "needs an even width and height"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", File("out.mxf"), "--codec",
        "dnxhr-hq", "--size", "256x144"},
       {},
       1,
       "broadcast rates"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "--offset", "0.8", "-o", out},
       {},
       1,
       "goes past the end"},
      {{"render", "--from", a, "--to", b, "--overlap", "2", "-o", out}, {}, 1, "longer than"},
      {{"render", "--from", a, "--to", b, "-o", out}, {}, 2, "--overlap SECONDS"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out, "--memory-limit", "1K"},
       {},
       1,
       "more than the --memory-limit of 1 KiB; lower it with a smaller --size or --depth 8"},
      {{"render", "-i", a, "--overlap", "1", "-o", out}, {}, 2, "--overlap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = Tool(c.arguments, c.environment);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(folder_.Entries(), inputs);
  }
}

TEST_F(VideoTool, CtrlCLeavesNoVideoAndNoChildProcess) {
  const fs::path a = Clip("a.mkv", "testsrc2=size=320x240:rate=25:d=2");
  const fs::path b = Clip("b.mkv", "testsrc=size=320x240:rate=25:d=2");
  const std::vector<std::string> inputs = {"a.mkv", "b.mkv"};
  // A long sequence over two short clips (each holds its last frame), into a video.
  video::ChildProcess tool(LUMIVANE_TOOL_PATH,
                           {"render", "-i", a, "--reveal", b, "--gradient-gen", "noise:30,2", "-s",
                            "40", "-n", "5000", "-o", File("out.mp4")},
                           {});
  // Wait for the encoder's temporary file, then stop the run as a terminal's Ctrl-C would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (folder_.Entries().size() == inputs.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
  EXPECT_EQ(tool.Wait(), 130) << tool.ErrorText();
  EXPECT_THAT(tool.ErrorText(), HasSubstr("stopped"));
  EXPECT_EQ(folder_.Entries(), inputs);
  // No ffmpeg of that run is left: every process naming the test's folder has ended.
  const video::Finished ps = video::RunProgram("/bin/ps", {"-eo", "args"});
  EXPECT_THAT(ps.output, Not(HasSubstr(folder_.path().string()))) << ps.output;
}

// An encoder that stops reading holds the tool in a write to its pipe; Ctrl-C still ends the run
// at once, with the encoder, its own child and the temporary video.
// A stop request ends the run while it waits on a child that hangs (an encoder that never reads,
// a probe that never answers): the child's whole group ends, no file is left, and the exit code
// names the signal.
TEST_F(VideoTool, AStopEndsARunWhoseChildHangs) {
  imaging::WritePng(File("a.png"), imaging::RgbaImage::Make(256, 256, 8), false);
  std::ofstream(File("a.mp4")) << "not looked at: the probe hangs first";
  const fs::path pid_file = File("child.pid");
  std::ofstream(File("hangs")) << "#!/bin/sh\nsleep 60 & echo $! > '" << pid_file.string()
                               << ".new' && mv '" << pid_file.string() << ".new' '"
                               << pid_file.string() << "'\nwait\n";
  fs::permissions(File("hangs"), fs::perms::owner_all);
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    int signal;
    int exit_code;
  } cases[] = {
      {"an encoder that never reads",
       {"render", "-i", File("a.png"), "--gradient-gen", "linear:0", "-n", "50", "-o",
        File("out.mp4"), "--ffmpeg", File("hangs")},
       SIGINT,
       130},
      {"a probe that never answers",
       {"render", "-i", File("a.mp4"), "--gradient-gen", "linear:0", "-o", File("out.mp4"),
        "--ffprobe", File("hangs")},
       SIGTERM,
       143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(pid_file);
    const std::vector<std::string> inputs = folder_.Entries();
    video::ChildProcess tool(LUMIVANE_TOOL_PATH, c.arguments, {});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(pid_file)) << tool.ErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tool now waits on it
    pid_t child = -1;
    std::ifstream(pid_file) >> child;
    ASSERT_EQ(::kill(tool.pid(), c.signal), 0);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(tool.Wait(), c.exit_code) << tool.ErrorText();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    std::vector<std::string> left = folder_.Entries();
    std::erase(left, "child.pid");
    EXPECT_EQ(left, inputs);  // no temporary video, no output
    // The child's own child has ended (or is a zombie for init to reap).
    const auto gone = [child] {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string line;
      return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!gone() && std::chrono::steady_clock::now() < reaped_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone()) << "the child's child " << child << " still runs";
  }
}

}  // namespace
