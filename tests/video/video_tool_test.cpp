// The built lumivane tool with clips and videos: transitions between clips made by ffmpeg's own
// test sources inside the test, their exact ends, frame count and timing, rates and sizes that
// differ, animated gradients, and failures that leave no file and no process behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

  // The tool, with PATH replaced when path is given.
  Outcome Tool(std::vector<std::string> arguments, const std::optional<std::string>& path = {}) {
    fs::path program = LUMIVANE_TOOL_PATH;
    if (path) {
      arguments.insert(arguments.begin(), {"PATH=" + *path, LUMIVANE_TOOL_PATH});
      program = "/usr/bin/env";
    }
    const video::Finished finished = video::RunProgram(program, arguments);
    return {finished.status, finished.error};
  }

  // A lossless clip from one of ffmpeg's test sources.
  fs::path Clip(const std::string& name, const std::string& source) {
    const fs::path file = File(name);
    const video::Finished made = video::RunProgram(
        tools_.ffmpeg, {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        source, "-c:v", "ffv1", "-pix_fmt", "bgra", video::FileArgument(file)});
    EXPECT_EQ(made.status, 0) << made.error;
    return file;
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
  const std::vector<std::string> inputs = {"a.mkv", "b.mkv", "broken-ffmpeg", "notes.mp4"};
  const std::string out = File("out.mp4");
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> path;
    int status;
    const char* message;
  } cases[] = {
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out, "--ffmpeg",
        "/nowhere/ffmpeg"},
       {},
       1,
       "'/nowhere/ffmpeg': no such file"},
      {{"render", "--from", a, "--to", b, "--overlap", "0.5", "-o", out},
       "/nonexistent",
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
      {{"render", "--from", a, "--to", b, "--overlap", "2", "-o", out}, {}, 1, "longer than"},
      {{"render", "--from", a, "--to", b, "-o", out}, {}, 2, "--overlap SECONDS"},
      {{"render", "-i", a, "--overlap", "1", "-o", out}, {}, 2, "--overlap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = Tool(c.arguments, c.path);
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
