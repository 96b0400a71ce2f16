// The built lumivane binary, run as a user runs it, with the module built beside it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/imaging.h"
#include "temp_folder.h"
#include "tool_process.h"
#include "transition/transition.h"

namespace {

using imaging::RgbaImage;
using testing::HasSubstr;

// A repeatable scatter of samples from a linear congruential generator. The same arguments give
// the same picture, so a test can build the expected picture again instead of keeping a copy.
// Alpha is scattered like the colours, so a comparison of samples also covers transparency.
RgbaImage Pattern(int32_t width, int32_t height, int bits, uint32_t seed) {
  RgbaImage image = RgbaImage::Make(width, height, bits);
  uint32_t state = seed;
  for (uint16_t& sample : image.samples) {
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after very few steps (bit 0 merely alternates),
    // so the low eight are dropped. The limit is widened before 1 is added: 8 bits take the
    // remainder by 256, 16 bits by 65536.
    sample = uint16_t((state >> 8) % (uint32_t(image.max_value()) + 1));
  }
  return image;
}

// googletest constructs a new fixture for each test, so every test has its own folder_ and can use
// plain names such as in.png. File gives the full path that goes on a command line.
class ToolRun : public testing::Test {
 protected:
  std::string File(const std::string& name) const { return (folder_.path() / name).string(); }
  void Write(const std::string& name, const RgbaImage& image) {
    imaging::WritePng(File(name), image, false);
  }
  TempFolder folder_;
};

TEST_F(ToolRun, DemoWritesItsFramesAndContactSheetAndRefusesToOverwrite) {
  const std::string out = File("demo");
  const Finished demo = RunTool({"demo", "--out", out});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i)
    expected.push_back((i < 10 ? "frame_0" : "frame_") + std::to_string(i) + ".png");
  expected.push_back("contact_sheet.png");
  // The lists are compared in order. contact_sheet.png was added last but sorts before the frames,
  // and the padded numbers keep frame_02 before frame_10.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TempFolder::EntriesOf(out), expected);
  const RgbaImage first = imaging::ReadPng(out + "/frame_01.png");
  EXPECT_EQ(first.width, 480);
  EXPECT_EQ(first.height, 270);
  EXPECT_EQ(first.samples, imaging::DemoPictureFrom(480, 270, 8).samples);  // "Completion" 0
  EXPECT_EQ(imaging::ReadPng(out + "/frame_12.png").samples,
            imaging::DemoPictureTo(480, 270, 8).samples);  // 100 %
  // The two end frames alone would also match if the tool copied the first picture until the last
  // frame, so a middle frame has to differ.
  EXPECT_NE(imaging::ReadPng(out + "/frame_06.png").samples, first.samples);
  const RgbaImage sheet = imaging::ReadPng(out + "/contact_sheet.png");
  // A 480x270 frame at a third of its size is 160x90, and four columns by three rows hold the
  // twelve frames. The strict comparison requires some space beyond the thumbnails without fixing
  // how much.
  EXPECT_GT(sheet.width, 4 * 160);
  EXPECT_GT(sheet.height, 3 * 90);

  // The same command again finds its folder filled and must fail. With --overwrite it must succeed
  // and leave the same set of names, with nothing extra beside them.
  const Finished again = RunTool({"demo", "--out", out});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("already exists"));
  EXPECT_EQ(RunTool({"demo", "--out", out, "--overwrite", "-q"}).exit_code, 0);
  EXPECT_EQ(TempFolder::EntriesOf(out), expected);
}

TEST_F(ToolRun, CompletionZeroReproducesTheInputAndFullTheRevealLayer) {
  const RgbaImage input8 = Pattern(37, 23, 8, 1);
  const RgbaImage reveal8 = Pattern(37, 23, 8, 2);
  const RgbaImage input16 = Pattern(19, 11, 16, 3);
  Write("in8.png", input8);
  Write("reveal8.png", reveal8);
  Write("in16.png", input16);
  // At either end the noise gradient must have no influence: each sample, alpha included, has to
  // equal the input at 0 and the reveal layer at 100.
  for (const char* completion : {"0", "100"}) {
    const std::string out = File(std::string("out8_") + completion + ".png");
    const Finished run = RunTool({"render", "-i", File("in8.png"), "--reveal", File("reveal8.png"),
                                  "--gradient-gen", "noise:5,2", "-c", completion, "-o", out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(imaging::ReadPng(out).samples,
              (std::string(completion) == "0" ? input8 : reveal8).samples)
        << "Completion " << completion;
  }
  // A 16-bit file comes back as its own round trip through a 16-bit world.
  const Finished deep =
      RunTool({"render", "-i", File("in16.png"), "-c", "0", "-o", File("out16.png")});
  ASSERT_EQ(deep.exit_code, 0) << deep.err;
  const RgbaImage out16 = imaging::ReadPng(File("out16.png"));
  ASSERT_EQ(out16.bits, 16);
  // Stops the test on a size mismatch, because the loop below indexes out16 by the length of
  // input16.
  ASSERT_EQ(out16.samples.size(), input16.samples.size());
  for (size_t i = 0; i < input16.samples.size(); ++i) {
    // File samples run to 65535 while white in a 16-bit world is 32768, so different file values
    // share a world value and the input cannot come back exactly. The expected value takes the
    // same two conversions.
    ASSERT_EQ(out16.samples[i],
              transition::WorldToFile16(transition::FileToWorld16(input16.samples[i])))
        << "sample " << i;
  }
}

TEST_F(ToolRun, AFrameRangeRendersExactlyThoseFramesOfTheWholeSequence) {
  Write("a.png", imaging::DemoPictureFrom(64, 36, 8));
  Write("b.png", imaging::DemoPictureTo(64, 36, 8));
  std::filesystem::create_directory(File("whole"));
  std::filesystem::create_directory(File("part"));
  // Both runs share these arguments, so they differ only in what the lambda below appends. With
  // even steps, five frames from 20 to 80 stand at 20, 35, 50, 65 and 80. A tool that spread 20 to
  // 80 over just the chosen range would give frame 2 the value 20 instead of 35.
  const std::vector<std::string> common = {"render",
                                           "-i",
                                           File("a.png"),
                                           "--reveal",
                                           File("b.png"),
                                           "--gradient-gen",
                                           "radial:0.3,0.6",
                                           "-n",
                                           "5",
                                           "--from",
                                           "20",
                                           "--to",
                                           "80",
                                           "-s",
                                           "6"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Finished whole = RunTool(with({"-o", File("whole/f%02d.png"), "--threads", "1"}));
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const Finished part = RunTool(with({"-o", File("part/f%02d.png"), "--frames", "2-3",
                                      "--contact-sheet", File("part/sheet.png")}));
  ASSERT_EQ(part.exit_code, 0) << part.err;
  // The files keep their numbers from the whole sequence, f02 and f03 rather than f01 and f02, and
  // no frame outside the range is written, even with a contact sheet requested.
  EXPECT_EQ(TempFolder::EntriesOf(File("part")),
            (std::vector<std::string>{"f02.png", "f03.png", "sheet.png"}));
  for (const char* name : {"f02.png", "f03.png"}) {
    EXPECT_EQ(imaging::ReadPng(File(std::string("part/") + name)).samples,
              imaging::ReadPng(File(std::string("whole/") + name)).samples)
        << name;
  }
  // If frames 2 and 3 looked alike, the comparisons above could not tell a frame from its
  // neighbour.
  EXPECT_NE(imaging::ReadPng(File("whole/f02.png")).samples,
            imaging::ReadPng(File("whole/f03.png")).samples);
}

// Renders in flight share the host's pool and the module: a race between them would show as a
// frame that differs from the same frame rendered alone.
TEST_F(ToolRun, FramesRenderedAtOnceEqualFramesRenderedOneAtATime) {
  Write("a.png", imaging::DemoPictureFrom(96, 54, 16));
  Write("b.png", imaging::DemoPictureTo(96, 54, 16));
  // The first run is the reference, with one frame in flight and one thread. A null in_flight
  // passes no LUMIVANE_FRAMES_IN_FLIGHT setting to the tool.
  const struct {
    const char* folder;
    const char* in_flight;
    const char* threads;
  } runs[] = {{"alone", "1", "1"}, {"chosen", nullptr, "0"}, {"five", "5", "2"}};
  for (const auto& run : runs) {
    std::filesystem::create_directory(File(run.folder));
    std::vector<std::string> environment;
    if (run.in_flight != nullptr) {
      environment.push_back(std::string("LUMIVANE_FRAMES_IN_FLIGHT=") + run.in_flight);
    }
    const Finished finished =
        RunTool({"render", "-i", File("a.png"), "--reveal", File("b.png"), "--gradient-gen",
                 "noise:20,3", "-n", "9", "-s", "5", "--threads", run.threads, "-o",
                 File(std::string(run.folder) + "/f%d.png")},
                environment);
    ASSERT_EQ(finished.exit_code, 0) << run.folder << ": " << finished.err;
    // Progress lines come in frame order whatever the order the renders finish in.
    EXPECT_LT(finished.err.find("frame 1 "), finished.err.find("frame 9 ")) << finished.err;
  }
  // Compared only after all the runs have finished, since each folder is measured against the
  // files in "alone".
  for (const auto& run : runs) {
    SCOPED_TRACE(run.folder);
    ASSERT_EQ(TempFolder::EntriesOf(File(run.folder)).size(), 9u);
    for (int frame = 1; frame <= 9; ++frame) {
      const std::string name = "/f" + std::to_string(frame) + ".png";
      EXPECT_EQ(imaging::ReadPng(File(run.folder + name)).samples,
                imaging::ReadPng(File("alone" + name)).samples)
          << name;
    }
  }
}

TEST_F(ToolRun, ErrorsExitNonZeroAndLeaveNoFile) {
  Write("in.png", Pattern(8, 8, 8, 4));
  {
    const std::vector<uint8_t> whole = imaging::EncodePng(Pattern(8, 8, 8, 5));
    // The first half of a valid PNG, so it begins like a real picture and fails only once the data
    // runs out. The enclosing block closes the stream, which puts the bytes in the file before the
    // tool reads it.
    std::ofstream corrupt(File("corrupt.png"), std::ios::binary);
    corrupt.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() / 2));
  }
  {
    std::ofstream existing(File("existing.png"));
    existing << "keep me";
  }
  const std::string in = File("in.png");
  const std::string out = File("out.png");
  // In these cases exit code 2 goes with a command refused for what its arguments say, and 1 with
  // a failure met while using files, the module or memory. A new case needs the code as well as a
  // piece of the message.
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"render", "-i", File("missing.png"), "-o", out}, 1, "no such file"},
      {{"render", "-i", File("corrupt.png"), "-o", out}, 1, "truncated"},
      {{"render", "-i", in, "--reveal", File("corrupt.png"), "-o", out}, 1, "corrupt.png"},
      {{"render", "-i", in, "-c", "101", "-o", out}, 2, "out of range"},
      {{"render", "-i", in, "-p", "Softness=4.99", "-o", out}, 2, "out of range"},
      {{"render", "-i", in, "-p", "Colour=1", "-o", out}, 2, "no parameter named"},
      {{"render", "-i", in, "-o", out, "--module", in}, 1, "cannot load the effect module"},
      {{"render", "-i", in, "-o", out, "--wobble"}, 2, "unknown option"},
      {{"render", "-i", in, "-o", File("existing.png")}, 1, "--overwrite"},
      {{"render", "-i", in, "-o", File("no/such/folder.png")}, 1, "does not exist"},
      {{"render", "-i", in, "-o", File("f_%s.png")}, 2, "frame number conversion"},
      {{"info", File("in.png")}, 1, "cannot load"},
      {{"render", "-i", in, "-o", out, "--memory-limit", "1K"},
       1,
       "needs about 3 KiB of memory, more than the --memory-limit of 1 KiB"},
      {{"render", "-i", in, "-n", "1000000", "-o", File("f_%d.png"), "--contact-sheet",
        File("sheet.png")},
       2,
       "larger than a picture can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Finished run = RunTool(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Checked after each case, so a stray output or temporary file is reported under the command
    // that left it. The three names are the files prepared above.
    EXPECT_EQ(folder_.Entries(),
              (std::vector<std::string>{"corrupt.png", "existing.png", "in.png"}));
  }
  // The list of names cannot show whether a refused command had already emptied or replaced the
  // file, so its text is checked too.
  EXPECT_EQ(ReadText(File("existing.png")), "keep me");
}

// A numbered sequence into a folder that is not there yet makes the folder (a single picture
// into a missing folder is refused: see above).
TEST_F(ToolRun, ASequenceMakesItsMissingFolder) {
  // Neither "new" nor "deeper" exists at this point, so the tool has to make both levels.
  Write("in.png", Pattern(9, 7, 8, 1));
  const Finished run = RunTool({"render", "-i", File("in.png"), "--gradient-gen", "linear:0", "-n",
                                "2", "-o", File("new/deeper/f_%d.png"), "-q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(TempFolder::EntriesOf(File("new/deeper")),
            (std::vector<std::string>{"f_1.png", "f_2.png"}));
}

// A long sequence runs in the memory of a short one: no frame's file or picture is kept once it
// is written. Peak resident memory of 1000 frames against 50, of a small picture.
TEST_F(ToolRun, ALongSequenceRunsInTheMemoryOfAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so peaks do not compare";
#endif
  Write("in.png", Pattern(300, 200, 8, 6));
  // Runs a sequence of the given length and returns the peak resident memory of that one process.
  // The lambda returns a value, so it uses EXPECT: the ASSERT macros return without one and
  // compile only in void functions.
  const auto peak_kib = [&](int frames) {
    const std::string folder = File("run" + std::to_string(frames));
    const pid_t pid = StartTool({"render", "-i", File("in.png"), "--gradient-gen", "noise:20,1",
                                 "-n", std::to_string(frames), "-o", folder + "/f_%04d.png", "-q"},
                                folder_.path());
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, where getrusage for children would give the
    // largest of all those waited for so far. It also collects the process, so WaitForTool must
    // not be called for the same pid. Linux gives ru_maxrss in KiB.
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(File(".stderr"));
    std::filesystem::remove_all(folder);
    return int64_t(usage.ru_maxrss);
  };
  const int64_t short_run = peak_kib(50);
  const int64_t long_run = peak_kib(1000);
  // The margin is 16 MiB. One 300x200 picture held as 16-bit RGBA samples takes 300 * 200 * 4 * 2
  // = 480000 bytes, so keeping the 950 extra frames would add about 435 MiB, far beyond it.
  EXPECT_LT(long_run, short_run + 16 * 1024)
      << "50 frames: " << short_run << " KiB, 1000 frames: " << long_run << " KiB";
}

// No output may replace an input or another output, however its path is spelled: the command is
// refused before anything is written, and the files stay as they were.
TEST_F(ToolRun, OutputsThatCollideWithInputsOrEachOtherAreRefusedFirst) {
  Write("in.png", Pattern(9, 7, 8, 1));
  Write("b.png", Pattern(9, 7, 8, 2));
  // This one serves as the gradient in the last case, where frame 2 of f_%d.png falls on the same
  // name.
  Write("f_2.png", Pattern(9, 7, 8, 3));
  // The folder has to exist for paths such as sub/../in.png to resolve to the file they stand for.
  std::filesystem::create_directory(File("sub"));
  std::filesystem::create_symlink(File("in.png"), File("link.png"));
  // A hard link has a path of its own that resolves to nothing else, so comparing resolved paths
  // cannot match it with b.png; the identity of the file itself has to be compared.
  std::filesystem::create_hard_link(File("b.png"), File("hard.png"));
  // --overwrite is given so that a refusal cannot come from the plain rule against replacing
  // existing files. The order matters: the loop below removes the gradient option by its position.
  const std::vector<std::string> base = {"render",   "-i",          File("in.png"),
                                         "--reveal", File("b.png"), "--gradient-gen",
                                         "linear:0", "--overwrite"};
  const struct {
    std::vector<std::string> more;
    const char* message;
  } cases[] = {
      {{"-n", "5", "-o", File("f_%d.png"), "--contact-sheet", File("f_3.png")},
       "is one of the frames of -o"},
      {{"-o", File("same.png"), "--save-preset", File("sub/../same.png")},
       "is also the file of -o"},
      {{"-n", "2", "-o", File("g_%d.png"), "--contact-sheet", File("sub/../in.png")},
       "would overwrite the input of -i"},
      {{"-o", File("link.png")}, "would overwrite the input of -i"},
      {{"-o", File("hard.png")}, "would overwrite the input of --reveal"},
      {{"-n", "3", "-o", File("f_%d.png"), "--gradient", File("f_2.png")},
       "would overwrite the input of --gradient"},
  };
  // Taken after all the files and links are made, so any name added or lost by a refused command
  // shows as a difference.
  const std::vector<std::string> before = TempFolder::EntriesOf(folder_.path());
  for (const auto& c : cases) {
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    if (std::find(c.more.begin(), c.more.end(), "--gradient") != c.more.end()) {
      // Positions 5 and 6 of base are --gradient-gen and its value linear:0. Anything inserted
      // before them in base shifts these numbers.
      arguments.erase(arguments.begin() + 5, arguments.begin() + 7);  // not both gradients
    }
    const Finished run = RunTool(arguments);
    EXPECT_EQ(run.exit_code, 2) << c.message << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(TempFolder::EntriesOf(folder_.path()), before);
  }
  // Equal names do not prove equal contents, so the pictures are compared with ones generated
  // again from the same size and seed.
  EXPECT_EQ(imaging::ReadPng(File("in.png")).samples, Pattern(9, 7, 8, 1).samples);
  EXPECT_EQ(imaging::ReadPng(File("f_2.png")).samples, Pattern(9, 7, 8, 3).samples);
}

TEST_F(ToolRun, InterruptKeepsOnlyCompleteFramesAndExits130) {
  Write("a.png", imaging::DemoPictureFrom(640, 360, 8));
  Write("b.png", imaging::DemoPictureTo(640, 360, 8));
  // The frames get a folder of their own, so the listing below holds nothing but what the sequence
  // wrote.
  std::filesystem::create_directory(File("seq"));
  const pid_t pid =
      StartTool({"render", "-i", File("a.png"), "--reveal", File("b.png"), "--gradient-gen",
                 "noise:40,5", "-n", "2000", "-s", "80", "-o", File("seq/f%04d.png")},
                folder_.path());
  // Wait for the second frame (the first is a plain copy), then stop the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline ends the wait if the second frame never appears; the checks after the signal then
  // decide the result.
  while (!std::filesystem::exists(File("seq/f0002.png")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The signal can also be sent to a child that has ended but has not been waited for, so success
  // here does not show that the run was still going. The exit code and the frame count do that.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const Finished run = WaitForTool(pid, folder_.path());
  // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by that signal.
  EXPECT_EQ(run.exit_code, 130) << run.err;
  EXPECT_THAT(run.err, HasSubstr("stopped"));
  const std::vector<std::string> frames = TempFolder::EntriesOf(File("seq"));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LT(frames.size(), 2000u);
  // Index 0 must be f0001.png, index 1 f0002.png and so on, so a gap left by a frame that was
  // still rendering fails here. Reading each picture back shows that it was written to its end.
  for (size_t i = 0; i < frames.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "f%04zu.png", i + 1);
    EXPECT_EQ(frames[i], expected);  // numbered in order, no temporary file left
    EXPECT_EQ(imaging::ReadPng(File("seq/" + frames[i])).width, 640);
  }
}

TEST_F(ToolRun, HelpAndInfoDescribeTheToolAndTheModule) {
  const Finished help = RunTool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("lumivane render"));
  const Finished render_help = RunTool({"render", "--help"});
  EXPECT_EQ(render_help.exit_code, 0);
  EXPECT_THAT(render_help.out, HasSubstr("straight"));
  // Running with no arguments counts as a usage error, unlike asking for --help, which succeeds.
  const Finished nothing = RunTool({});
  EXPECT_EQ(nothing.exit_code, 2);
  const Finished info = RunTool({"info"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // The quotation marks belong to the searched text, so a parameter has to appear under its whole
  // name and not merely as part of a longer one.
  for (const char* text :
       {"MainEntry", "\"Completion\"", "\"Layer to Reveal\"", "\"Gradient Layer\"", "\"Softness\"",
        "\"Displacement Amount\"", "Melts layer into a second layer."}) {
    EXPECT_THAT(info.out, HasSubstr(text));
  }
}

}  // namespace
