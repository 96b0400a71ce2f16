// Parsing the render options for clips and videos, and the frame times a render passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "command_parser.h"
#include "options.h"
#include "video_options.h"
#include "video_render.h"

namespace {

using namespace lumivane_tool;
using testing::HasSubstr;

TEST(VideoOptions, ValidCommandLines) {
  const ParseResult transition = Parse(
      "render --from a.mp4 --to B.MOV --overlap 1.5 --gradient g.mkv -o out.mp4 --fps 30000/1001 "
      "--size 320x240 --codec lossless --ffmpeg /opt/ff/ffmpeg --ffprobe=/opt/ff/ffprobe");
  // Parse returns either the options or a usage error. The get in the failure message is evaluated
  // only when the assertion fails, that is, when the error is what the result holds.
  ASSERT_TRUE(std::holds_alternative<Options>(transition))
      << std::get<UsageError>(transition).message;
  const RenderOptions& t = std::get<Options>(transition).render;
  EXPECT_EQ(t.video.clip_from, "a.mp4");
  EXPECT_EQ(t.video.clip_to, "B.MOV");
  EXPECT_EQ(t.video.overlap_seconds, 1.5);
  // The rate stays an exact fraction; 29.97 as a decimal would drift over a long video.
  EXPECT_EQ(t.video.fps, (FrameRate{30000, 1001}));
  EXPECT_EQ(t.video.size, (FrameSize{320, 240}));
  EXPECT_EQ(t.video.codec, VideoCodec::kLossless);
  EXPECT_EQ(t.video.ffmpeg, "/opt/ff/ffmpeg");
  // This option was written as --ffprobe=VALUE, the others with a space, and both forms must be
  // taken.
  EXPECT_EQ(t.video.ffprobe, "/opt/ff/ffprobe");
  EXPECT_TRUE(UsesVideo(t));
  // --from has two meanings, told apart by its value: a file name sets clip_from and leaves the
  // start of "Completion" empty.
  EXPECT_FALSE(t.completion_from);

  // A transition placed, shaped and delivered: stills at either end, audio, fit, encoder.
  const ParseResult shaped = Parse(
      "render --from title.png --from-duration 3 --to b.mov --overlap 1 --offset 1.5 "
      "--easing in-out --audio first --clip-fit fill --codec hevc-10 --crf 22 "
      "--encoder-preset slow -o out.mkv");
  ASSERT_TRUE(std::holds_alternative<Options>(shaped)) << std::get<UsageError>(shaped).message;
  const VideoOptions& v = std::get<Options>(shaped).render.video;
  EXPECT_EQ(v.from_duration, 3.0);
  // Only the still needs a duration; the end is a clip, which has its own length, so this stays
  // unset.
  EXPECT_FALSE(v.to_duration);
  // The transition must fit into the still: offset 1.5 plus overlap 1 ends at 2.5 seconds, within
  // the 3 given.
  EXPECT_EQ(v.offset_seconds, 1.5);
  EXPECT_EQ(v.audio, AudioChoice::kFirst);
  EXPECT_EQ(v.clip_fit, ClipFit::kFill);
  EXPECT_EQ(v.codec, VideoCodec::kHevcMain10);
  // The three choices are the quality (--crf), the preset and the bitrate. Quality and bitrate
  // exclude each other, so the last is empty.
  EXPECT_EQ(v.encoder, (video::EncoderChoices{22, "slow", std::nullopt}));
  EXPECT_EQ(std::get<Options>(shaped).render.easing.kind, EasingKind::kInOut);
  const ParseResult rated =
      Parse("render -i a.mp4 -o o.webm --codec vp9 --bitrate 2.5M --audio none");
  ASSERT_TRUE(std::holds_alternative<Options>(rated)) << std::get<UsageError>(rated).message;
  // The M suffix multiplies by a million, fractions included: 2.5 * 1000000.
  EXPECT_EQ(std::get<Options>(rated).render.video.encoder.bitrate, 2500000);
  EXPECT_EQ(std::get<Options>(rated).render.video.clip_fit, ClipFit::kFit);  // the default

  // Numbers after --from and --to stay a sequence's "Completion"; a PNG render uses no video.
  const ParseResult sequence =
      Parse("render -i a.png --reveal b.png -n 10 --from 20 --to 80 -o f_%03d.png --skip-existing");
  ASSERT_TRUE(std::holds_alternative<Options>(sequence));
  const RenderOptions& s = std::get<Options>(sequence).render;
  EXPECT_EQ(s.completion_from, 20.0);
  // The other side of the --from rule: the number 20 went to completion_from, so no clip is set.
  EXPECT_FALSE(s.video.clip_from);
  EXPECT_TRUE(s.skip_existing);
  EXPECT_FALSE(UsesVideo(s));

  // A clip as a layer, and a sequence written as a video.
  for (const char* line : {"render -i clip.mp4 --reveal b.png -o out.mkv",
                           "render -i a.png --gradient moving.webm -n 24 -o out.avi",
                           "render -i clip.mov -o f_%04d.png --skip-existing"}) {
    const ParseResult parsed = Parse(line);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << line << ": " << std::get<UsageError>(parsed).message;
    // One clip as input, one as gradient, or a video as output is enough to need the video tools,
    // even where the result is numbered PNG files.
    EXPECT_TRUE(UsesVideo(std::get<Options>(parsed).render)) << line;
  }
}

// A refused line must come back as a UsageError whose text tells the user what to change, such as
// the option to drop or the one that is missing.
TEST(VideoOptions, BadCommandLinesSayWhy) {
  const struct {
    // Split into arguments by Parse, so each line reads as it would be typed.
    const char* line;
    // A fragment of the message, enough to tell which rule refused the line without fixing the
    // whole wording. For a 2 second still with offset 1.5 and overlap 1, the transition would end
    // at 2.5, so the rule about the still's end applies.
    const char* message;
  } cases[] = {
      {"render --from a.mp4 -o out.mp4 --overlap 1", "takes two"},
      {"render --from a.mp4 --to 50 -o out.mp4 --overlap 1", "takes two"},
      {"render --from a.mp4 --to b.mp4 -o out.mp4", "--overlap SECONDS"},
      {"render --from a.mp4 --to b.mp4 --overlap 1 -i c.png -o out.mp4", "drop -i"},
      {"render --from a.mp4 --to b.mp4 --overlap 1 -n 5 -o out.mp4", "drop -n"},
      {"render --from a.mp4 --to b.mp4 --overlap 1 -c 20 -o out.mp4", "drop -c"},
      {"render --from a.mp4 --to b.mp4 --overlap 1 -o out.png", "video file"},
      {"render -i a.png --overlap 1 -o out.mp4", "between clips"},
      {"render -i a.png --size 10x10 -o out.mp4", "--size"},
      {"render -i a.png -o out.png --codec lossless", "--codec"},
      {"render -i a.png -n 3 -o out.mp4 --skip-existing", "numbered PNG"},
      {"render -i a.mp4 -o out.png", "every frame of a clip"},
      {"render --from a.mp4 --to b.mp4 --overlap 0 -o o.mp4", "more than 0"},
      {"render -i a.mp4 -o o.mp4 --fps 0", "--fps"},
      {"render -i a.mp4 -o o.mp4 --fps 30/0", "--fps"},
      {"render -i a.mp4 -o o.mp4 --size 640", "WIDTHxHEIGHT"},
      {"render -i a.mp4 -o o.mp4 --size 0x10", "WIDTHxHEIGHT"},
      {"render -i a.mp4 -o o.mp4 --codec av1", "--codec takes h264, h264-10, hevc"},
      {"render -i a.mp4 -o o.mp4 --codec prores", ".mp4/.m4v cannot hold prores video"},
      {"render -i a.mp4 -o o.webm", "choose --codec vp9"},
      {"render -i a.mp4 -o o.mp4 --crf 20 --bitrate 2M", "either --crf"},
      {"render -i a.mp4 -o o.mp4 --crf 52", "from 0 (best) to 51"},
      {"render -i a.mp4 -o o.mov --codec prores --crf 20", "set by its profile"},
      {"render -i a.mp4 -o o.webm --codec vp9 --encoder-preset fast", "takes none"},
      {"render -i a.mp4 -o o.mp4 --encoder-preset turbo", "ultrafast"},
      {"render -i a.mp4 -o o.mp4 --bitrate 0", "--bitrate takes"},
      {"render -i a.mp4 -o f_%03d.png --crf 20", "-o names PNG files"},
      {"render -i a.mp4 -o o.mp4 --audio loud", "mix, first, second or none"},
      {"render -i a.mp4 -o o.mp4 --audio mix", "take a second clip's audio"},
      {"render -i a.mp4 -o o.mp4 --clip-fit tile", "fit, fill or stretch"},
      {"render -i a.mp4 -o o.mp4 --offset 1", "shape a transition between clips"},
      {"render --from a.mp4 --to b.mp4 --overlap 1 --offset -1 -o o.mp4", "--offset takes"},
      {"render --from t.png --to b.mp4 --overlap 1 -o o.mp4", "--from-duration SECONDS"},
      {"render --from a.mp4 --to t.JPG --overlap 1 -o o.mp4", "--to-duration SECONDS"},
      {"render --from t.png --from-duration 0.5 --to b.mp4 --overlap 1 -o o.mp4",
       "longer than --from-duration"},
      {"render --from t.png --from-duration 2 --offset 1.5 --to b.mp4 --overlap 1 -o o.mp4",
       "past the end of the --from-duration still"},
      {"render -i a.mp4 -o o.mp4 --skip-existing=yes", "takes no value"},
      {"render -i a.mp4 -o o.mp4 --ffmpeg", "needs a value"},
  };
  for (const auto& c : cases) {
    const ParseResult parsed = Parse(c.line);
    // An assertion, because reading the UsageError out of a result that holds options would throw.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.line;
    EXPECT_THAT(std::get<UsageError>(parsed).message, HasSubstr(c.message)) << c.line;
  }
}

// The kind is decided by the name alone: none of these files exists, and the case of the extension
// does not matter.
TEST(VideoOptions, FileKinds) {
  EXPECT_FALSE(IsClipFile("a.png"));
  EXPECT_FALSE(IsClipFile("A.PNG"));
  EXPECT_TRUE(IsClipFile("a.mp4"));
  EXPECT_TRUE(IsClipFile("photo.bmp"));  // a picture only ffmpeg reads is a clip of one frame
  // EXR counts as a picture the tool reads itself, unlike the BMP above.
  EXPECT_FALSE(IsClipFile("plate.EXR"));
  for (const char* video : {"o.mp4", "o.M4V", "o.mov", "o.mkv", "o.avi", "o.webm", "o.MXF"}) {
    EXPECT_TRUE(IsVideoFile(video)) << video;
  }
  // Stills are what --from and --to accept together with a duration.
  EXPECT_TRUE(IsStillFile("title.PNG"));
  EXPECT_TRUE(IsStillFile("end.jpeg"));
  EXPECT_FALSE(IsStillFile("clip.mp4"));
  // A name without a dot has no extension, so "mp4" is not a video; ogv is not among the output
  // containers either.
  for (const char* other : {"o.png", "o.ogv", "o_%04d.png", "mp4"}) {
    EXPECT_FALSE(IsVideoFile(other)) << other;
  }
}

// For a rate of N/D the scale is N, the step is D and the time is index * D, so whole numbers
// describe the frame exactly. Frame 5 at 30000/1001 is at 5 * 1001 = 5005 units of 1/30000 second.
TEST(FrameTime, StepsOfOneFrameInUnitsOfTheRate) {
  const struct {
    // 64 bits wide, so the index can exceed what the host's 32-bit time holds; 2^40 at a step of 1
    // must stop at INT32_MAX and not wrap to a wrong or negative time.
    int64_t index;
    video::Rational rate;
    int32_t current_time;
    int32_t time_step;
    uint32_t time_scale;
  } cases[] = {
      {0, {12, 1}, 0, 1, 12},
      {7, {12, 1}, 7, 1, 12},
      {5, {30000, 1001}, 5005, 1001, 30000},
      {int64_t(1) << 40, {25, 1}, INT32_MAX, 1, 25},  // held at the largest time
  };
  for (const auto& c : cases) {
    // New settings for each case, so a field that SetFrameTime left alone would not pass with the
    // previous case's value.
    refhost::RenderSettings settings;
    SetFrameTime(settings, c.index, c.rate);
    EXPECT_EQ(settings.current_time, c.current_time) << c.index;
    EXPECT_EQ(settings.time_step, c.time_step) << c.index;
    EXPECT_EQ(settings.time_scale, c.time_scale) << c.index;
  }
}

}  // namespace
