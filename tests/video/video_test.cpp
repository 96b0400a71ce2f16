// The video library on its own: child processes and their pipes, finding programs, frame rates,
// and decoding and encoding short clips that ffmpeg's own test sources make inside the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tool/temp_folder.h"
#include "ci_skip.h"
#include "video/video.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using video::ChildProcess;

// waitpid fails with ECHILD only when no such child is left. A running child gives 0 and a zombie
// its pid, so both make this false; the call itself collects the zombie it finds. With -1 it asks
// about any child of the test program.
bool Reaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

void WriteScript(const fs::path& file, const std::string& body) {
  // The temporary stream closes at the end of this statement. Were the file still open for
  // writing, running it could fail with "text file busy".
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  // A new file has no execute permission, without which the script could not be started.
  fs::permissions(file, fs::perms::owner_all);
}

// Settings for a decoder; fields not named here, such as deep_source and stop, keep their
// defaults, and tests set them afterwards.
video::VideoReader::Settings Reading(int32_t width, int32_t height, video::Rational rate,
                                     int bits) {
  video::VideoReader::Settings settings;
  settings.width = width;
  settings.height = height;
  settings.rate = rate;
  settings.bits = bits;
  return settings;
}

// The encoder's counterpart of Reading, with H.264 unless a test names another codec.
video::VideoWriter::Settings Writing(int32_t width, int32_t height, video::Rational rate, int bits,
                                     video::Codec codec = video::Codec::kH264) {
  video::VideoWriter::Settings settings;
  settings.width = width;
  settings.height = height;
  settings.rate = rate;
  settings.bits = bits;
  settings.codec = codec;
  return settings;
}

TEST(ChildProcess, PassesEveryArgumentVerbatimAndReportsTheExitStatus) {
  const fs::path printf_program = video::FindProgram("printf", std::getenv("PATH"));
  // A shell would split, expand or run each of these, and drop the empty one; started directly,
  // the program must get them as they are.
  const std::vector<std::string> arguments = {"-x",     "two words", "$(touch /tmp/x)",
                                              "'\";|&", "*",         ""};
  // The doubled backslash leaves \n for printf to interpret. printf repeats its format while
  // arguments remain, so each one comes out on a line of its own, the empty one as a blank line.
  std::vector<std::string> all = {"%s\\n"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const video::Finished run = video::RunProgram(printf_program, all);
  EXPECT_EQ(run.status, 0) << run.error;
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(run.output, expected);

  const fs::path sh = video::FindProgram("sh", std::getenv("PATH"));
  // Error output is collected apart from standard output, and its final newline is removed.
  const video::Finished failed = video::RunProgram(sh, {"-c", "echo said this >&2; exit 3"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.error, "said this");
  const video::Finished killed = video::RunProgram(sh, {"-c", "kill -TERM $$"});
  // Death by a signal is reported as a shell does it, 128 plus the signal's number: 128 + 15 = 143
  // for SIGTERM.
  EXPECT_EQ(killed.status, 128 + SIGTERM);
}

TEST(ChildProcess, PipesBothWaysAndAWriteToAnEndedChildFailsWithoutSigpipe) {
  const fs::path cat = video::FindProgram("cat", std::getenv("PATH"));
  {
    ChildProcess child(cat, {}, {.input = true, .output = true});
    // The zero byte would cut the data short if it were handled as text anywhere.
    const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};
    ASSERT_TRUE(child.Write(bytes));
    // cat ends only when its input does. Without this, the Read below would wait for more bytes
    // and Wait for a process that never exits.
    child.CloseInput();
    // Larger than the 5 bytes sent, so Read has to go on to the end of the output and return the
    // count it really got.
    std::vector<uint8_t> back(8);
    EXPECT_EQ(child.Read(back), bytes.size());
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(child.Wait(), 0);
  }
  // SIGPIPE keeps its default action here: raised, it would end the test program.
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  const fs::path sh = video::FindProgram("sh", std::getenv("PATH"));
  // The child exits without reading its input, so the pipe loses its reader while the parent
  // writes.
  ChildProcess quitter(sh, {"-c", "exit 4"}, {.input = true, .output = false});
  const std::vector<uint8_t> large(size_t(1) << 24, 7);  // more than the pipe holds
  // The broken pipe comes back as false, not as an exception, and the exit status can still be
  // asked for afterwards.
  EXPECT_FALSE(quitter.Write(large));
  EXPECT_EQ(quitter.Wait(), 4);
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  const fs::path sleep = video::FindProgram("sleep", std::getenv("PATH"));
  // Declared outside the block, since the pid is needed after the child object is gone.
  pid_t pid = -1;
  {
    ChildProcess child(sleep, {"60"}, {});
    pid = child.pid();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing; it only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(::getpgid(pid), pid);  // a group of its own: Ctrl-C at a terminal passes it by
  }
  EXPECT_TRUE(Reaped(pid));  // neither running nor a zombie
}

// The type a signal handler may portably write; volatile makes the stop check read it afresh each
// time.
volatile std::sig_atomic_t g_alarm_seen = 0;

// As the tool's Ctrl-C does: the handler only records the signal, and the read that blocks on a
// child that writes nothing wakes and sees it.
TEST(ChildProcess, StopCheckEndsABlockedReadWhenASignalArrives) {
  g_alarm_seen = 0;
  // The word struct is needed because a function has the same name. The braces zero the flags, so
  // SA_RESTART is off.
  struct sigaction action {};
  action.sa_handler = [](int) { g_alarm_seen = 1; };
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  // The handler goes in before the timer is set: the default action of SIGALRM would end the test
  // program.
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);  // no SA_RESTART: read sees EINTR
  const fs::path sleep = video::FindProgram("sleep", std::getenv("PATH"));
  ChildProcess child(sleep, {"60"}, {.input = false, .output = true});
  // The interval stays zero, so the timer fires once, 50000 microseconds or 50 ms from now, when
  // the read should already be blocked.
  itimerval soon{};
  soon.it_value.tv_usec = 50000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &soon, nullptr), 0);
  std::vector<uint8_t> bytes(16);
  // The signal interrupts the blocking call, the check is asked again, and its true answer becomes
  // Stopped. The child, still asleep, is ended by its destructor.
  EXPECT_THROW(child.Read(bytes, [] { return g_alarm_seen != 0; }), video::Stopped);
  // The timer is off before the default action is back, which would end the test's process.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
}

TEST(FindProgram, SearchesThePathAndNamesWhatIsMissing) {
  TempFolder folder;
  WriteScript(folder.path() / "tool", "exit 0");
  // The first entry does not exist, and the search has to pass over it to the next.
  const std::string path = "/nonexistent:" + folder.path().string();
  EXPECT_EQ(video::FindProgram("tool", path.c_str()), folder.path() / "tool");
  try {
    video::FindProgram("ffmpeg", folder.path().c_str());
    ADD_FAILURE() << "found a program that is not there";
  } catch (const video::VideoError& error) {
    EXPECT_THAT(error.what(), HasSubstr("'ffmpeg'"));
  }
  // A name with a slash is a path of its own and is not searched for, so a null PATH will do here.
  EXPECT_THROW(video::FindProgram((folder.path() / "nowhere").string(), nullptr),
               video::VideoError);
  // The file exists but lacks execute permission, so it does not count as a program.
  std::ofstream(folder.path() / "plain") << "not a program";
  EXPECT_THROW(video::FindProgram((folder.path() / "plain").string(), nullptr), video::VideoError);
  // A tool given by path must exist; there is no falling back to the one on the PATH.
  EXPECT_THROW(video::FindTools(folder.path() / "ffmpeg", std::nullopt), video::VideoError);
}

// Deep means more than 8 bits a channel. Digits or an "le" ending alone do not tell: rgb565le
// packs 5, 6 and 5 bits, and the 444 in rgb444le is 4 bits a channel, while in yuv444p16le it is
// the chroma layout and the 16 is the depth.
TEST(PixelFormats, DeepOnesAreTold) {
  for (const char* deep :
       {"yuv420p10le", "rgba64le", "gbrp16be", "gray12le", "p010le", "gbrpf32le", "yuv444p16le"}) {
    EXPECT_TRUE(video::HasDeepSamples(deep)) << deep;
  }
  for (const char* shallow : {"yuv420p", "rgba", "bgr0", "rgb565le", "bgr555be", "rgb444le", ""}) {
    EXPECT_FALSE(video::HasDeepSamples(shallow)) << shallow;
  }
}

TEST(Rates, ParseAndFormat) {
  const struct {
    const char* text;
    std::optional<video::Rational> rate;
  } cases[] = {
      {"12", video::Rational{12, 1}},
      {"30000/1001", video::Rational{30000, 1001}},
      {"50/2", video::Rational{25, 1}},
      {"29.97", video::Rational{30000, 1001}},
      {"23.976", video::Rational{24000, 1001}},
      {"12.5", video::Rational{25, 2}},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"1/0", std::nullopt},
      {"5000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video::ParseRate(c.text), c.rate) << c.text;
  }
  // A whole rate is written without its denominator.
  EXPECT_EQ(video::FormatRate({12, 1}), "12");
  EXPECT_EQ(video::FormatRate({30000, 1001}), "30000/1001");
}

// ---- Children that hang or flood ---------------------------------------------------------------

// Scripts that misbehave as a broken ffmpeg or ffprobe can. Each first starts a child of its own
// (a background sleep, whose pid it records), so the end of the whole process group shows.
class MisbehavingChild : public testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  void SetUp() override { ::alarm(60); }  // a hang ends the test program rather than the run
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  void TearDown() override { ::alarm(0); }

  // prelude runs before the background child starts (a trap it inherits), body after.
  fs::path Script(const std::string& name, const std::string& body,
                  const std::string& prelude = "") {
    const fs::path file = folder_.path() / name;
    const std::string pid_file = (folder_.path() / (name + ".pid")).string();
    // The pid is written under another name and then moved into place. The rename is atomic, so
    // whoever sees the .pid file can read a complete number from it. The && keeps a failed write
    // from being published.
    WriteScript(file, prelude + "\nsleep 60 & echo $! > '" + pid_file + ".new' && mv '" + pid_file +
                          ".new' '" + pid_file + "'\n" + body);
    return file;
  }

  // A stop check that turns true once the script's background child runs, noting when.
  std::function<bool()> StopWhenStarted(const std::string& name) {
    // The name is copied because the returned function outlives this call's argument; this is kept
    // by pointer, so the function must not outlive the fixture.
    return [this, name] {
      // The time is noted once, at the first check that finds the file, and the check stays true
      // from then on.
      if (!stopped_at_ && fs::exists(folder_.path() / (name + ".pid"))) stopped_at_ = Clock::now();
      return stopped_at_.has_value();
    };
  }

  // Checks that the script and its background child are gone (or zombies that init reaps) soon
  // after the stop, or after since when no stop was asked for.
  void ExpectAllEnded(const std::string& name, pid_t script,
                      std::optional<Clock::time_point> since = std::nullopt) {
    // A script started inside the video library has no pid the test knows; -1 skips this check for
    // it.
    if (script > 0) {
      EXPECT_TRUE(Reaped(script));
    }
    std::ifstream pid_file(folder_.path() / (name + ".pid"));
    pid_t background = -1;
    // The assertion returns from this helper only, not from the test that called it.
    ASSERT_TRUE(pid_file >> background) << "the script did not start its child";
    // A killed process may take a moment to vanish, so it is polled for up to 3 seconds.
    const auto limit = Clock::now() + std::chrono::seconds(3);
    while (!Gone(background) && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Gone(background)) << "the script's child " << background << " still runs";
    if (!since) since = stopped_at_;
    ASSERT_TRUE(since.has_value()) << "never stopped";
    // Both limits are far below the 60 seconds of the sleep, so a child that merely ran to its end
    // would not pass.
    EXPECT_LT(Clock::now() - *since, std::chrono::seconds(3));
  }

  // The background process is not a child of the test, so waitpid cannot ask about it and /proc is
  // read instead. A missing file means that the process is gone.
  static bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line reads like "1234 (sleep) S 1 ...". The name may itself hold a parenthesis, so the
    // last one is sought; two characters further on is the state letter, and Z is a zombie.
    const size_t close = line.rfind(')');
    return close == line.npos || line.substr(close + 2, 1) == "Z";
  }

  TempFolder folder_;
  // Set by the stop check and read by ExpectAllEnded; a test with several cases resets it before
  // each.
  std::optional<Clock::time_point> stopped_at_;
};

TEST_F(MisbehavingChild, StopEndsEveryWaitOnAChildAndItsWholeGroup) {
  // The shell's wait keeps the script alive as long as its background sleep runs.
  const fs::path sleeps = Script("sleeps", "wait");
  // An ignored signal stays ignored in the processes a shell starts, hence the trap comes before
  // the sleep. Ending these two takes SIGKILL.
  const fs::path deaf = Script("deaf", "wait", "trap '' TERM");  // SIGTERM ignored by both
  const struct {
    const char* name;
    ChildProcess::Pipes pipes;
    // The blocking call under test, handed the stop check that has to break it.
    std::function<void(ChildProcess&, const std::function<bool()>&)> wait;
  } cases[] = {
      {"sleeps",
       {.input = false, .output = true},
       [](ChildProcess& child, const std::function<bool()>& stop) {
         std::vector<uint8_t> bytes(16);
         child.Read(bytes, stop);
       }},
      {"sleeps",
       {.input = true, .output = false},
       [](ChildProcess& child, const std::function<bool()>& stop) {
         // Far more than a pipe holds (the host asks for 1 MiB).
         child.Write(std::vector<uint8_t>(size_t(1) << 24, 1), stop);
       }},
      {"sleeps",
       {},
       [](ChildProcess& child, const std::function<bool()>& stop) { child.Wait(stop); }},
      {"deaf",
       {},
       [](ChildProcess& child, const std::function<bool()>& stop) { child.Wait(stop); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.pipes.input    ? " write"
                                        : c.pipes.output ? " read"
                                                         : " wait"));
    // A pid file left by the previous case would make the stop check true at once, before this
    // case's script had started its child.
    fs::remove(folder_.path() / (std::string(c.name) + ".pid"));
    stopped_at_.reset();
    pid_t pid = -1;
    {
      // The block makes the child's destructor run before the checks that follow it.
      ChildProcess child(folder_.path() / c.name, {}, c.pipes);
      pid = child.pid();
      EXPECT_THROW(c.wait(child, StopWhenStarted(c.name)), video::Stopped);
    }
    ExpectAllEnded(c.name, pid);
  }
}

TEST_F(MisbehavingChild, AProbeThatHangsFloodsOrIsStoppedEndsWithAClearError) {
  // The contents do not matter, as the scripts standing in for ffprobe never open the clip.
  const fs::path clip = folder_.path() / "clip.mp4";
  std::ofstream(clip) << "a clip";
  Script("hangs", "wait");
  // exec replaces the shell with yes, which repeats a line that looks like probe output without
  // end. The limit of 1048576 bytes has to end it, since neither memory nor the reader should grow
  // with it.
  Script("floods", "exec yes streams.stream.0.width=64");
  const struct {
    const char* script;
    bool stop;
    const char* error;  // empty: Stopped
  } cases[] = {
      {"hangs", false, "did not finish within 300 ms"},
      {"floods", false, "wrote more than 1048576 bytes"},
      {"hangs", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(folder_.path() / (std::string(c.script) + ".pid"));
    stopped_at_.reset();
    const std::function<bool()> started = StopWhenStarted(c.script);
    // Without a stop request the check only notes when the script's child started.
    const std::function<bool()> stop = [&] { return started() && c.stop; };
    // A probe needs only ffprobe, so ffmpeg can be a program that does nothing but fail.
    const video::Tools tools{.ffmpeg = "/bin/false", .ffprobe = folder_.path() / c.script};
    const auto started_at = Clock::now();
    try {
      // The last argument is the time allowed, short here so that the hanging script runs into it
      // quickly.
      video::Probe(tools, clip, stop, std::chrono::milliseconds(300));
      ADD_FAILURE() << "probed";
    } catch (const video::Stopped&) {
      // An empty text marks the one case that is to be stopped; Stopped in another case fails
      // here, and a VideoError in this one fails below.
      EXPECT_STREQ(c.error, "");
    } catch (const video::VideoError& error) {
      EXPECT_THAT(error.what(), HasSubstr("cannot read the clip '" + clip.string() + "'"));
      EXPECT_THAT(error.what(), HasSubstr(c.error));
      EXPECT_STRNE(c.error, "");
    }
    // Without a stop, the time counts from the start of the probe and so includes the 300 ms it
    // was allowed.
    ExpectAllEnded(c.script, -1, c.stop ? std::nullopt : std::optional(started_at));
  }
  // With -1 this asks about any child, which covers the scripts whose pids the test never saw.
  EXPECT_TRUE(Reaped(-1));
}

TEST_F(MisbehavingChild, StoppingAnEncodeOrADecodeLeavesNoFileAndNoProcess) {
  const fs::path clip = folder_.path() / "clip.mkv";
  std::ofstream(clip) << "a clip";
  // Leaves its input unread, so the writer blocks as soon as the pipe is full.
  Script("never-reads", "wait");
  // Takes all input and then stays, so writing succeeds and it is Finish that blocks.
  Script("never-ends", "cat >/dev/null; wait");
  const fs::path out = folder_.path() / "out.mkv";
  const imaging::RgbaImage frame = imaging::RgbaImage::Make(256, 256, 8);  // 256 KiB a frame
  const struct {
    const char* script;
    std::function<void(const video::Tools&, const std::function<bool()>&)> run;
  } cases[] = {
      {"never-reads",
       [&](const video::Tools& tools, const std::function<bool()>& stop) {
         video::VideoWriter::Settings settings = Writing(256, 256, {12, 1}, 8);
         settings.stop = stop;
         video::VideoWriter writer(tools, out, settings);
         // 100 frames of 256 KiB are 25 MiB, far more than a pipe holds, so one of the writes has
         // to block.
         for (int i = 0; i < 100; ++i) writer.Write(frame);
       }},
      {"never-ends",
       [&](const video::Tools& tools, const std::function<bool()>& stop) {
         video::VideoWriter::Settings settings = Writing(256, 256, {12, 1}, 8);
         settings.stop = stop;
         video::VideoWriter writer(tools, out, settings);
         writer.Write(frame);
         // The input ends here, which lets cat return; the script then waits for its sleep, and
         // Finish for the script.
         writer.Finish();
       }},
      {"never-reads",  // as a decoder it writes nothing and never ends
       [&](const video::Tools& tools, const std::function<bool()>& stop) {
         video::VideoReader::Settings settings = Reading(8, 8, {12, 1}, 8);
         settings.stop = stop;
         video::VideoReader reader(tools, clip, settings);
         imaging::RgbaImage decoded;
         reader.Next(decoded);
       }},
  };
  // Taken before the first case: the clip and the two scripts.
  const std::vector<std::string> files = TempFolder::EntriesOf(folder_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(folder_.path() / (std::string(c.script) + ".pid"));
    stopped_at_.reset();
    const video::Tools tools{.ffmpeg = folder_.path() / c.script, .ffprobe = "/bin/false"};
    // Stopped has to leave through the constructor, Write, Finish or Next, and the reader or
    // writer is destroyed on the way out.
    EXPECT_THROW(c.run(tools, StopWhenStarted(c.script)), video::Stopped);
    ExpectAllEnded(c.script, -1);
    std::vector<std::string> left = TempFolder::EntriesOf(folder_.path());
    // The pid files come from the scripts themselves and do not count as something the library
    // left.
    std::erase_if(left, [](const std::string& name) { return name.ends_with(".pid"); });
    EXPECT_EQ(left, files);  // no temporary video, no output
  }
  EXPECT_TRUE(Reaped(-1));
}

// ---- With ffmpeg -------------------------------------------------------------------------------

class Clips : public testing::Test {
 protected:
  // Finding the tools can throw; the error is caught here and its text given as the reason, so a
  // test does not run on without ffmpeg.
  void SetUp() override {
    try {
      tools_ = video::FindTools(std::nullopt, std::nullopt);
    } catch (const video::VideoError& error) {
      LUMIVANE_SKIP_UNLESS_CI(error.what() << " (the ffmpeg package is not installed)");
    }
  }

  // A lossless clip from one of ffmpeg's test sources.
  fs::path MakeClip(const std::string& name, const std::string& source) {
    const fs::path file = folder_.path() / name;
    // FFV1 with bgra keeps the source's 8-bit samples exactly, with no conversion to YUV, so tests
    // can compare decoded frames sample by sample. FileArgument makes the name one that ffmpeg
    // cannot take for an option.
    const video::Finished made =
        video::RunProgram(tools_.ffmpeg, {"-hide_banner", "-nostdin", "-loglevel", "error", "-f",
                                          "lavfi", "-i", source, "-c:v", "ffv1", "-pix_fmt", "bgra",
                                          "-f", "matroska", video::FileArgument(file)});
    // An EXPECT because ASSERT returns without a value, which a function returning a path cannot
    // do.
    EXPECT_EQ(made.status, 0) << made.error;
    return file;
  }

  std::vector<imaging::RgbaImage> ReadAll(const fs::path& file,
                                          const video::VideoReader::Settings& settings) {
    video::VideoReader reader(tools_, file, settings);
    std::vector<imaging::RgbaImage> frames;
    // One picture is reused for each Next, and a copy of it goes into the list.
    imaging::RgbaImage frame;
    while (reader.Next(frame)) frames.push_back(frame);
    EXPECT_EQ(reader.frames_read(), int64_t(frames.size()));
    return frames;
  }

  video::Tools tools_;
  TempFolder folder_;
};

TEST_F(Clips, ProbeAndReadAtTheClipsOwnAndAtOtherSizesRatesAndDepths) {
  // A bare name with a leading dash would be read as an option by ffmpeg and ffprobe.
  const fs::path clip = MakeClip("-starts with a dash.mkv", "testsrc2=size=64x48:rate=12:d=1");
  const video::StreamInfo info = video::Probe(tools_, clip);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.frame_rate, (video::Rational{12, 1}));
  EXPECT_EQ(info.codec, "ffv1");
  // The clip lasts one second, so the number of frames equals the rate asked for, not the rate the
  // clip has.
  EXPECT_EQ(info.FramesAt({12, 1}), 12);
  EXPECT_EQ(info.FramesAt({24, 1}), 24);

  const auto frames = ReadAll(clip, Reading(64, 48, {12, 1}, 8));
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[0].bits, 8);
  EXPECT_NE(frames[2].samples, frames[3].samples);  // testsrc2 moves
  const auto deep = ReadAll(clip, Reading(64, 48, {12, 1}, 16));
  ASSERT_EQ(deep.size(), 12u);
  for (size_t i = 0; i < deep[3].samples.size(); ++i) {
    // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes 65535, the
    // full 16-bit range.
    ASSERT_EQ(deep[3].samples[i], frames[3].samples[i] * 257) << i;  // 8-bit source, widened
  }
  // 32x20 has another shape than 64x48, so the size asked for is met exactly and the picture is
  // not held to its proportions. At 6 frames a second every other frame is dropped; at 24, below,
  // frames are repeated.
  const auto resampled = ReadAll(clip, Reading(32, 20, {6, 1}, 8));
  ASSERT_EQ(resampled.size(), 6u);
  EXPECT_EQ(resampled[0].width, 32);
  EXPECT_EQ(resampled[0].height, 20);
  EXPECT_EQ(ReadAll(clip, Reading(64, 48, {24, 1}, 8)).size(), 24u);
}

TEST_F(Clips, AReaderLeftPartWayGivesItsFramesInOrderAndEndsItsDecoder) {
  // The decoder's next frame is read ahead while Next converts one: closed, or destroyed, with
  // a frame read ahead or a read under way, the reader ends at once and gives no more.
  const fs::path clip = MakeClip("clip.mkv", "testsrc2=size=64x48:rate=12:d=2");
  const auto all = ReadAll(clip, Reading(64, 48, {12, 1}, 8));
  ASSERT_EQ(all.size(), 24u);
  // From none taken to 23 of the 24, so the reader is left at its start, on its way and one frame
  // before the end.
  for (const int wanted : {0, 1, 3, 23}) {
    SCOPED_TRACE(wanted);
    video::VideoReader reader(tools_, clip, Reading(64, 48, {12, 1}, 8));
    imaging::RgbaImage frame;
    for (int i = 0; i < wanted; ++i) {
      ASSERT_TRUE(reader.Next(frame));
      ASSERT_EQ(frame.samples, all[size_t(i)].samples);
    }
    reader.Close();
    // After Close, Next reports the end like a finished clip and does not throw, even with a frame
    // already read ahead.
    EXPECT_FALSE(reader.Next(frame));
    // Counts the frames handed out, not those the decoder delivered in advance.
    EXPECT_EQ(reader.frames_read(), wanted);
  }
  for (const int wanted : {1, 5}) {
    video::VideoReader reader(tools_, clip, Reading(64, 48, {12, 1}, 8));
    imaging::RgbaImage frame;
    for (int i = 0; i < wanted; ++i) ASSERT_TRUE(reader.Next(frame));
  }  // destroyed with its decoder running
}

// Frames taken as decoded stay the caller's while the reader goes on, each read into memory of
// its own, and unpack to the pictures Next gives, in every packing: 8 bits, 16 bits widened from
// an 8-bit frame, and 16 bits from ffmpeg's rgba64le.
TEST_F(Clips, FramesTakenAsDecodedUnpackToTheFramesNextGives) {
  const fs::path clip = MakeClip("clip.mkv", "testsrc2=size=64x48:rate=12:d=1");
  // The bits are those of the picture wanted; the flag says whether the decoder is asked for
  // 16-bit samples. Without it, a 16-bit picture is widened from bytes.
  const std::pair<int, bool> packings[] = {{8, false}, {16, false}, {16, true}};
  for (const auto& [bits, deep] : packings) {
    SCOPED_TRACE(std::to_string(bits) + (deep ? " bits, deep source" : " bits"));
    video::VideoReader::Settings settings = Reading(64, 48, {12, 1}, bits);
    settings.deep_source = deep;
    const auto pictures = ReadAll(clip, settings);
    ASSERT_EQ(pictures.size(), 12u);
    video::VideoReader reader(tools_, clip, settings);
    std::vector<video::RawFrame> taken;
    // Moving the frame out hands its memory to the list, and the reader has to fill the emptied
    // raw anew. Memory shared between frames would show as altered pictures below, since unpacking
    // starts only after the last read.
    for (video::RawFrame raw; reader.NextRaw(raw);) taken.push_back(std::move(raw));
    ASSERT_EQ(taken.size(), pictures.size());
    EXPECT_EQ(reader.frames_read(), 12);
    for (size_t i = 0; i < taken.size(); ++i) {
      // wide tells how the bytes are laid out, which can differ from the bits of the picture they
      // become.
      EXPECT_EQ(taken[i].wide, deep);
      imaging::RgbaImage unpacked;
      video::Unpack(taken[i], unpacked);
      EXPECT_EQ(unpacked.bits, bits);
      ASSERT_EQ(unpacked.samples, pictures[i].samples) << "frame " << i;
    }
  }
  // A 2x1 frame of four 8-bit channels takes 8 bytes; with 7, unpacking must refuse and not read
  // past the end.
  video::RawFrame cut{2, 1, 8, false, video::FrameBytes(7)};
  imaging::RgbaImage picture;
  EXPECT_THROW(video::Unpack(cut, picture), video::VideoError);
}

TEST_F(Clips, LosslessVideosGiveBackTheFramesExactly) {
  const fs::path clip = MakeClip("source.mkv", "testsrc2=size=64x48:rate=12:d=0.5");
  auto frames = ReadAll(clip, Reading(64, 48, {12, 1}, 8));
  ASSERT_EQ(frames.size(), 6u);
  // Alpha that varies, to see that FFV1 keeps it.
  for (size_t i = 3; i < frames[2].samples.size(); i += 4) frames[2].samples[i] = uint16_t(i % 256);
  // The container's extension alters what the lossless codec setting can keep: of these three, MP4
  // loses the alpha channel.
  for (const char* name : {"exact.mkv", "exact.avi", "exact.mp4"}) {
    SCOPED_TRACE(name);
    const fs::path out = folder_.path() / name;
    {
      video::VideoWriter writer(tools_, out, Writing(64, 48, {12, 1}, 8, video::Codec::kLossless));
      for (const auto& frame : frames) writer.Write(frame);
      writer.Finish();
      EXPECT_EQ(writer.frames_written(), 6);
    }
    const auto back = ReadAll(out, Reading(64, 48, {12, 1}, 8));
    ASSERT_EQ(back.size(), frames.size());
    const bool keeps_alpha = std::string(name) != "exact.mp4";
    for (size_t f = 0; f < frames.size(); ++f) {
      for (size_t i = 0; i < frames[f].samples.size(); ++i) {
        // Every fourth sample is alpha, which comes back opaque from the MP4; the colours must
        // match in all three.
        const uint16_t expected = (i % 4 == 3 && !keeps_alpha) ? 255 : frames[f].samples[i];
        ASSERT_EQ(back[f].samples[i], expected) << "frame " << f << " sample " << i;
      }
    }
  }
  // 16 bits per channel through FFV1.
  std::vector<imaging::RgbaImage> deep(2, imaging::RgbaImage::Make(5, 3, 16));
  for (size_t i = 0; i < deep[0].samples.size(); ++i) {
    // The value wraps at 65536: sample 16 is 16 * 4099 + 1 = 65585, stored as 49. High and low
    // bytes vary separately, so a stage that worked in 8 bits could not give these back.
    deep[0].samples[i] = uint16_t(i * 4099 + 1);
    deep[1].samples[i] = uint16_t(65535 - i * 77);
  }
  const fs::path out16 = folder_.path() / "deep.mkv";
  video::VideoWriter writer(tools_, out16, Writing(5, 3, {25, 1}, 16, video::Codec::kLossless));
  writer.Write(deep[0]);
  // A frame packed beforehand, as the tool packs frames on their own threads, goes through alike.
  std::vector<uint8_t> packed(writer.frame_bytes());
  // Needs no writer object, so packing can run on any thread; the buffer must have the length that
  // frame_bytes gives.
  video::VideoWriter::PackFrame(deep[1], packed);
  writer.WritePacked(packed);
  writer.Finish();
  EXPECT_TRUE(video::Probe(tools_, out16).deep());
  video::VideoReader::Settings wide = Reading(5, 3, {25, 1}, 16);
  // Without this the decoder would deliver 8-bit samples, and the low bytes would be lost.
  wide.deep_source = true;
  const auto back16 = ReadAll(out16, wide);
  ASSERT_EQ(back16.size(), 2u);
  EXPECT_EQ(back16[0].samples, deep[0].samples);
  EXPECT_EQ(back16[1].samples, deep[1].samples);

  // A packed frame of another length is refused, and no file is left behind.
  const fs::path refused = folder_.path() / "refused.mkv";
  video::VideoWriter cut(tools_, refused, Writing(5, 3, {25, 1}, 16, video::Codec::kLossless));
  // One byte short. Passed on, it would shift the frames that follow against each other in the raw
  // stream.
  packed.pop_back();
  EXPECT_THROW(cut.WritePacked(packed), video::VideoError);
  // The writer still exists at this point, so the output name is free as soon as the write is
  // refused.
  EXPECT_FALSE(fs::exists(refused));
}

TEST_F(Clips, DefaultH264VideoDecodesWithTheRightFrameCountRateAndColourTags) {
  const fs::path clip = MakeClip("source.mkv", "smptebars=size=64x48:rate=12:d=1");
  const auto frames = ReadAll(clip, Reading(64, 48, {12, 1}, 16));
  ASSERT_EQ(frames.size(), 12u);
  const fs::path out = folder_.path() / "out.mp4";
  {
    video::VideoWriter writer(tools_, out, Writing(64, 48, {12, 1}, 16));
    for (const auto& frame : frames) writer.Write(frame);
    writer.Finish();
  }
  // ffprobe is asked directly, so that the result does not rest on the library's own probe.
  // -count_frames decodes the stream and counts what really comes out.
  const video::Finished probe = video::RunProgram(
      tools_.ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", "-of",
                       "csv=p=0", video::FileArgument(out)});
  ASSERT_EQ(probe.status, 0) << probe.error;
  // ffprobe prints the fields in its own order, not in the order asked for: the pixel format comes
  // after the size.
  EXPECT_EQ(probe.output, "h264,64,48,yuv420p,12/1,12\n");
  const video::StreamInfo info = video::Probe(tools_, out);
  // The colour tags name the matrix and range, without which players have to guess how to turn YUV
  // back into RGB.
  EXPECT_EQ(info.color, (video::ColorTags{"bt709", "bt709", "bt709", "tv"}));
  EXPECT_FALSE(info.audio);

  // Sizes the codec cannot take are refused before an encoder starts, and leave nothing.
  const struct {
    video::Codec codec;
    int32_t width;
    int32_t height;
    // Each size breaks one limit. 16386 is even, so only its length is wrong, and 8192x8192 has
    // sides within bounds but 67108864 pixels, above the 35651584 allowed.
    const char* message;
  } refused[] = {
      {video::Codec::kH264, 63, 48, "needs an even width and height"},
      {video::Codec::kProRes422Hq, 63, 48, "needs an even width"},
      {video::Codec::kH264, 16386, 2, "no side longer than 16384"},
      {video::Codec::kHevc, 8192, 8192, "at most 35651584 pixels"},
      {video::Codec::kDnxhrHq, 64, 48, "at least 256x120"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    // The extension suits the codec in each case, so an unsuitable container cannot be the reason
    // for the refusal.
    const fs::path file = folder_.path() / (c.codec == video::Codec::kH264   ? "odd.mp4"
                                            : c.codec == video::Codec::kHevc ? "big.mkv"
                                                                             : "odd.mov");
    try {
      video::VideoWriter writer(tools_, file, Writing(c.width, c.height, {25, 1}, 8, c.codec));
      ADD_FAILURE() << "accepted";
    } catch (const video::VideoError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
  // Only the source and the finished video are left; a temporary file of a refused encode would
  // appear in this list.
  EXPECT_EQ(TempFolder::EntriesOf(folder_.path()),
            (std::vector<std::string>{"out.mp4", "source.mkv"}));
}

TEST_F(Clips, ANameAsLongAsTheFileSystemTakesIsEncoded) {
  // 251 letters and ".mkv" make 255 bytes, the longest name common file systems take. A temporary
  // name made by adding to it would be too long.
  const std::string name = std::string(251, 'v') + ".mkv";
  const fs::path out = folder_.path() / name;
  {
    video::VideoWriter writer(tools_, out, Writing(8, 8, {12, 1}, 8, video::Codec::kLossless));
    writer.Write(imaging::RgbaImage::Make(8, 8, 8));
    writer.Finish();
  }
  EXPECT_EQ(video::Probe(tools_, out).width, 8);
  EXPECT_EQ(TempFolder::EntriesOf(folder_.path()), std::vector<std::string>{name});
}

TEST_F(Clips, UnreadableClipsAreRefusedWithTheirName) {
  const fs::path text = folder_.path() / "notes.mp4";
  std::ofstream(text) << "not a video at all";
  // One file that is no video and one that is not there; the message must name either.
  for (const fs::path& file : {text, folder_.path() / "missing.mp4"}) {
    try {
      video::Probe(tools_, file);
      ADD_FAILURE() << "probed " << file;
    } catch (const video::VideoError& error) {
      EXPECT_THAT(error.what(), HasSubstr(file.filename().string()));
    }
  }
  // Outside the try block, so the constructor must not throw: a clip that cannot be decoded is
  // reported by the first Next.
  video::VideoReader reader(tools_, text, Reading(8, 8, {12, 1}, 8));
  imaging::RgbaImage frame;
  try {
    reader.Next(frame);
    ADD_FAILURE() << "decoded text";
  } catch (const video::VideoError& error) {
    EXPECT_THAT(error.what(), HasSubstr("notes.mp4"));
  }
}

TEST_F(Clips, AFailedOrAbandonedEncodeLeavesNoFileAndNoProcess) {
  const imaging::RgbaImage frame = imaging::RgbaImage::Make(8, 8, 8);
  const fs::path out = folder_.path() / "out.mkv";
  // An encoder that takes every frame and fails at the end, and one that fails at once.
  WriteScript(folder_.path() / "fails-at-end", "cat >/dev/null; echo 'disk on fire' >&2; exit 1");
  WriteScript(folder_.path() / "fails-at-once", "echo 'no such codec' >&2; exit 1");
  for (const char* encoder : {"fails-at-end", "fails-at-once"}) {
    SCOPED_TRACE(encoder);
    video::Tools broken = tools_;
    // The script replaces ffmpeg in a copy of the tools, so later writers in this test get the
    // real one.
    broken.ffmpeg = folder_.path() / encoder;
    try {
      video::VideoWriter writer(broken, out, Writing(8, 8, {12, 1}, 8));
      // An encoder that fails at once closes its input, so a write may fail before Finish is
      // reached; either way the error has to carry what the encoder said, not just that the pipe
      // broke.
      for (int i = 0; i < 200; ++i) writer.Write(frame);  // 200 frames outgrow a pipe's buffer
      writer.Finish();
      ADD_FAILURE() << "the encode succeeded";
    } catch (const video::VideoError& error) {
      EXPECT_THAT(error.what(), HasSubstr("out.mkv"));
      EXPECT_THAT(
          error.what(),
          HasSubstr(std::string(encoder) == "fails-at-end" ? "disk on fire" : "no such codec"));
    }
    EXPECT_EQ(TempFolder::EntriesOf(folder_.path()),
              (std::vector<std::string>{"fails-at-end", "fails-at-once"}));
  }
  {
    video::VideoWriter writer(tools_, out, Writing(8, 8, {12, 1}, 8));
    // The frame is accepted, so an encoder with work in hand has to be ended and its temporary
    // file removed by the destructor.
    writer.Write(frame);
  }                         // abandoned before Finish
  EXPECT_TRUE(Reaped(-1));  // no child of this test is left, running or as a zombie
  EXPECT_EQ(TempFolder::EntriesOf(folder_.path()),
            (std::vector<std::string>{"fails-at-end", "fails-at-once"}));
  // An existing file is refused before any work, and kept.
  std::ofstream(out) << "keep";
  // Refused by the constructor, before a frame is written.
  EXPECT_THROW(video::VideoWriter(tools_, out, Writing(8, 8, {12, 1}, 8)), video::VideoError);
  // Still the 4 bytes of "keep", so the file was neither truncated nor replaced.
  EXPECT_EQ(fs::file_size(out), 4u);
}

}  // namespace
