// lumivane farm without a cluster: its parsing, the shell quoting of the scripts it writes, and
// those scripts run by hand as Slurm would run them, against a render of the whole sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tool/temp_folder.h"
#include "farm.h"
#include "imaging/imaging.h"
#include "command_parser.h"
#include "options.h"
#include "video/video.h"

namespace {

namespace fs = std::filesystem;
using namespace lumivane_tool;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The words start at the command, with no program name in front.
ParseResult Parse(const std::vector<std::string>& words) {
  return ParseCommandLine(words);
}

// A file that cannot be opened reads as empty text, so a missing output shows up as a failed
// comparison with the text expected of it.
std::string ReadText(const fs::path& file) {
  std::ifstream stream(file);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The words are run through a real shell rather than compared with a fixed quoted form, so the
// quoting style may change as long as bash gives back the same bytes.
TEST(ShellQuote, EveryWordComesBackUnchanged) {
  const std::vector<std::string> words = {"plain", "two words", "it's", "''", "$(rm -rf /)",
                                          "`id`",  "a\nb",      "\\",   "*",  "-n",
                                          "",      "\"q\"",     "!x"};
  // printf repeats its format for each argument, and ending each with a NUL keeps the words apart
  // even when one holds a newline or is empty.
  std::string script = "printf '%s\\0'";
  for (const std::string& word : words) script += " " + ShellQuote(word);
  const video::Finished run = video::RunProgram("/bin/bash", {"-c", script});
  ASSERT_EQ(run.status, 0) << run.error;
  std::string expected;
  // An empty word still adds its NUL, so a quoting that dropped it would make the output one byte
  // short.
  for (const std::string& word : words) expected += word + '\0';
  EXPECT_EQ(run.output, expected);
}

// Splits one command line three ways: the farm's own settings, what the final step needs, and the
// arguments passed on to the tasks.
TEST(FarmOptions, TasksGetTheRenderOptionsLessWhatTheFarmSets) {
  // --frames stands here twice: first as the value of --reveal, then as an option with the range
  // 2-9. Telling them apart needs a parser that knows which options take a value, not a search for
  // the word.
  const ParseResult parsed = Parse({"farm",
                                    "slurm",
                                    "--chunk",
                                    "4",
                                    "--script",
                                    "j.sbatch",
                                    "--partition",
                                    "gpu,cpu",
                                    "-i",
                                    "a.png",
                                    "--reveal",
                                    "--frames",
                                    "-n",
                                    "12",
                                    "--frames",
                                    "2-9",
                                    "-o",
                                    "f_%02d.png",
                                    "--contact-sheet=s.png",
                                    "--sheet-width",
                                    "64",
                                    "--skip-existing"});
  // The message after << is evaluated only when the check fails, so std::get<UsageError> is not
  // reached on a good parse, where it would throw.
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).message;
  const FarmOptions& farm = std::get<Options>(parsed).farm;
  EXPECT_EQ(farm.chunk, 4);
  EXPECT_EQ(farm.script, "j.sbatch");
  EXPECT_EQ(farm.partition, "gpu,cpu");
  // A file named --frames, given to --reveal, is a value and stays.
  EXPECT_THAT(farm.render_arguments,
              ElementsAre("-i", "a.png", "--reveal", "--frames", "-n", "12", "-o", "f_%02d.png"));
  // The range leaves the render arguments and is kept as two numbers, both ends included. The -n
  // 12 stays, because it sets the length of the whole transition and not the part to be rendered.
  EXPECT_EQ(farm.first, 2);
  EXPECT_EQ(farm.last, 9);
  // For picture output the final step looks for the frames under the same pattern the tasks write
  // to.
  EXPECT_EQ(farm.frames_from, "f_%02d.png");
  EXPECT_EQ(farm.contact_sheet, "s.png");
  EXPECT_EQ(farm.sheet_cell_width, 64);
  EXPECT_FALSE(farm.video);
  // No --threads was given, so the thread count is left to Slurm; the video case below gives one
  // and expects false.
  EXPECT_TRUE(farm.threads_from_slurm);

  // A video: the tasks write PNG frames beside it, and the final step encodes them.
  const ParseResult video =
      Parse({"farm", "slurm", "--chunk", "10", "--frames-folder", "at 50%", "-i", "a.mp4", "-n",
             "30", "-o", "out/v.mp4", "--codec", "lossless", "--threads", "2"});
  ASSERT_TRUE(std::holds_alternative<Options>(video)) << std::get<UsageError>(video).message;
  const FarmOptions& v = std::get<Options>(video).farm;
  EXPECT_EQ(v.video, "out/v.mp4");
  // The folder name becomes part of a printf-style pattern, so its percent sign is doubled. Left
  // single, "%/" would be read as the start of a number field and the frames would not be found in
  // "at 50%".
  EXPECT_EQ(v.frames_from, "at 50%%/frame_%06d.png");
  // The video path after -o is replaced by the frame pattern, and --codec is taken out, since the
  // tasks write pictures and the codec matters only to the encoding step.
  EXPECT_THAT(v.render_arguments,
              ElementsAre("-i", "a.mp4", "-n", "30", "--threads", "2", "-o", v.frames_from));
  EXPECT_EQ(v.video_options.codec, VideoCodec::kLossless);
  EXPECT_FALSE(v.threads_from_slurm);
}

// Each row must end in a UsageError, and its message must hold the given fragment, so the rest of
// the wording is free to change.
TEST(FarmOptions, BadCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{"farm"}, "needs an engine"},
      {{"farm", "pbs"}, "unknown farm engine"},
      {{"farm", "slurm", "-i", "a.png", "-n", "4", "-o", "f%d.png"}, "--chunk N"},
      {{"farm", "slurm", "-i", "a.png", "-n", "4", "-o", "f%d.png", "--chunk", "2"},
       "go before the render options"},
      {{"farm", "slurm", "--chunk", "2", "-i", "a.png", "-o", "f.png"}, "-n N"},
      {{"farm", "slurm", "--chunk", "0", "-i", "a.png", "-n", "4", "-o", "f%d.png"}, "--chunk"},
      {{"farm", "slurm", "--chunk", "1", "-i", "a.png", "-n", "5000", "-o", "f%d.png"},
       "larger --chunk"},
      {{"farm", "slurm", "--chunk", "2", "--from", "a.mp4", "--to", "b.mp4", "--overlap", "1", "-o",
        "f%d.png"},
       "not split"},
      {{"farm", "slurm", "--chunk", "2", "--job-name", "a b", "-i", "a.png", "-n", "4", "-o",
        "f%d.png"},
       "--job-name"},
      {{"farm", "slurm", "--chunk", "2", "--time", "$(id)", "-i", "a.png", "-n", "4", "-o",
        "f%d.png"},
       "--time"},
      {{"farm", "assemble", "--frames", "1-3"}, "--frames-from"},
      {{"farm", "assemble", "--frames-from", "f%d.png"}, "--frames A-B"},
      {{"farm", "assemble", "--frames-from", "f%d.png", "--frames", "1-3", "-o", "x.png"}, "video"},
  };
  // A failing row is named by its last word; rows that share a last word are told apart by the
  // expected fragment.
  for (const auto& c : cases) {
    const ParseResult parsed = Parse(c.words);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.words.back();
    EXPECT_THAT(std::get<UsageError>(parsed).message, HasSubstr(c.message)) << c.words.back();
  }
}

// The scripts as Slurm would run them: each array task by hand, then the final step.
TEST(FarmScripts, TasksAndFinalStepMakeTheSameFramesAsOneRender) {
  // The same render is made twice, once through the farm's scripts and once by a plain render, in
  // two folders under one temporary root, and the results are compared file by file.
  TempFolder folder;
  const fs::path root = folder.path();
  const fs::path tool = LUMIVANE_TOOL_PATH;
  // The demo command supplies the input pictures, frame_01.png and frame_12.png among them, so the
  // test needs no files of its own.
  ASSERT_EQ(video::RunProgram(tool, {"demo", "--out", (root / "pictures").string(), "-q"}).status,
            0);
  // A stand-in for sbatch that records what it was given and answers with a job id.
  {
    // The script appends one argument per line to a file beside itself, so both submissions end up
    // in the same record. It answers 41 each time, which is why the array job and the final step
    // are both reported as job 41. The inner scope closes the stream, so the script is complete on
    // disk before it is run.
    std::ofstream fake(root / "sbatch");
    fake << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$(dirname \"$0\")/"
            "sbatch-calls\"\necho 41\n";
  }
  fs::permissions(root / "sbatch", fs::perms::owner_all);
  // The apostrophe and space in the folder name, and the dollar sign in the frame names below,
  // break any script that leaves a path unquoted.
  fs::create_directories(root / "farm" / "it's out");
  fs::create_directories(root / "local" / "it's out");
  // Both runs share this list, so they cannot drift apart. With "$%d" the first frame is "f
  // $1.png", which a shell would turn into "f .png" if the name were not protected.
  const std::vector<std::string> render = {"-i",
                                           (root / "pictures" / "frame_01.png").string(),
                                           "--reveal",
                                           (root / "pictures" / "frame_12.png").string(),
                                           "--gradient-gen",
                                           "radial:0.4,0.6",
                                           "-n",
                                           "5",
                                           "-s",
                                           "9",
                                           "-o",
                                           "it's out/f $%d.png",
                                           "--contact-sheet",
                                           "it's out/sheet.png",
                                           "--sheet-width",
                                           "60"};
  // The farm's own options come first, because they are refused after the render options begin.
  std::vector<std::string> farm = {
      "farm", "slurm", "--chunk", "2", "--sbatch", (root / "sbatch").string(), "--submit"};
  farm.insert(farm.end(), render.begin(), render.end());
  // The farm command runs in the folder the jobs will run in.
  const std::string in_farm = "cd \"$1\" && shift && exec \"$@\"";
  // After -c, "sh" fills $0 and the folder fills $1. The shift drops the folder, leaving "$@" as
  // the tool with its arguments, each still one word. With exec the tool's exit status becomes the
  // shell's.
  std::vector<std::string> call = {"-c", in_farm, "sh", (root / "farm").string(), tool.string()};
  call.insert(call.end(), farm.begin(), farm.end());
  const video::Finished submitted = video::RunProgram("/bin/sh", call);
  ASSERT_EQ(submitted.status, 0) << submitted.error;
  // Five frames in chunks of two make three tasks: 1-2, 3-4 and 5 alone.
  EXPECT_THAT(submitted.output, HasSubstr("array job 41 (3 task(s)), final step job 41"));
  const std::string calls = ReadText(root / "sbatch-calls");
  // The final step must wait for the array's job id and start only if the tasks succeeded. The
  // newline in the fragment shows that the argument ends there.
  EXPECT_THAT(calls, HasSubstr("--dependency=afterok:41\n"));
  EXPECT_THAT(calls, HasSubstr("lumivane-farm-final.sbatch\n"));

  // No --script was given, so this is the default name, written in the folder the command ran in.
  const fs::path array = root / "farm" / "lumivane-farm.sbatch";
  for (const char* task : {"1", "2", "3"}) {
    // Slurm tells a task its number through this variable, and env sets it for one run alone. The
    // call names no folder, yet the frames must land under farm, so the script has to find its own
    // working folder.
    const video::Finished ran = video::RunProgram(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=" + std::string(task), "/bin/bash", array.string()});
    ASSERT_EQ(ran.status, 0) << "task " << task << ": " << ran.error;
  }
  const video::Finished final_step =
      video::RunProgram("/bin/bash", {(root / "farm" / "lumivane-farm-final.sbatch").string()});
  ASSERT_EQ(final_step.status, 0) << final_step.error;

  // The same wrapper runs the plain render in the other folder, so the relative output paths mean
  // the same in both runs.
  std::vector<std::string> local = {"-c",          in_farm, "sh", (root / "local").string(),
                                    tool.string(), "render"};
  local.insert(local.end(), render.begin(), render.end());
  local.push_back("-q");
  ASSERT_EQ(video::RunProgram("/bin/sh", local).status, 0);
  // The list must match in full and in order, so a leftover temporary file in the output folder
  // fails the test as surely as a missing frame.
  const std::vector<std::string> names = TempFolder::EntriesOf(root / "farm" / "it's out");
  EXPECT_THAT(names,
              ElementsAre("f $1.png", "f $2.png", "f $3.png", "f $4.png", "f $5.png", "sheet.png"));
  // The files are compared as bytes, contact sheet included, so a frame may not depend on which
  // task rendered it.
  for (const std::string& name : names) {
    EXPECT_EQ(ReadText(root / "farm" / "it's out" / name),
              ReadText(root / "local" / "it's out" / name))
        << name;
  }
  // A task run again keeps its frames.
  const video::Finished again =
      video::RunProgram("/usr/bin/env", {"SLURM_ARRAY_TASK_ID=2", "/bin/bash", array.string()});
  EXPECT_EQ(again.status, 0) << again.error;
  // Task 2 covers frames 3 and 4, both already there, so a requeued task reports them as kept
  // instead of rendering them again.
  EXPECT_THAT(again.error, HasSubstr("f $4.png (kept"));
  // The final step refuses when a frame is missing.
  fs::remove(root / "farm" / "it's out" / "f $3.png");
  const video::Finished incomplete =
      video::RunProgram("/bin/bash", {(root / "farm" / "lumivane-farm-final.sbatch").string()});
  // The status must be a failure too, so that Slurm does not record an incomplete sequence as
  // finished.
  EXPECT_NE(incomplete.status, 0);
  EXPECT_THAT(incomplete.error, HasSubstr("1 of 5 frames are missing"));
}

// farm slurm checks the render every task would run before it writes or submits anything, and
// saves a preset once, at submission, instead of in every task.
TEST(FarmScripts, SubmissionChecksTheRenderWholeAndSavesThePresetOnce) {
  TempFolder folder;
  const fs::path root = folder.path();
  const fs::path tool = LUMIVANE_TOOL_PATH;
  ASSERT_EQ(video::RunProgram(tool, {"demo", "--out", (root / "pictures").string(), "-q"}).status,
            0);
  const std::string good = (root / "pictures" / "frame_01.png").string();
  {
    // Half the bytes of a good picture give a file that exists but cannot be decoded in full, so
    // checking for its presence is not enough to refuse it.
    const std::string bytes = ReadText(good);
    std::ofstream(root / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string in_folder = "cd \"$1\" && shift && exec \"$@\"";
  // Runs the farm command inside the temporary folder without --submit, so scripts are written
  // there but no sbatch is needed.
  auto farm = [&](std::vector<std::string> render) {
    std::vector<std::string> call = {"-c",    in_folder, "sh", root.string(), tool.string(), "farm",
                                     "slurm", "--chunk", "2"};
    call.insert(call.end(), render.begin(), render.end());
    return video::RunProgram("/bin/sh", call);
  };
  // The rows cover a missing input, a slider value out of range, a damaged picture, and a contact
  // sheet named f_2.png, which is also the name of frame 2 of 4.
  const struct {
    std::vector<std::string> render;
    const char* message;
  } refused[] = {
      {{"-i", "missing.png", "-n", "4", "-o", "f_%d.png"}, "missing.png"},
      {{"-i", good, "-s", "1000", "-n", "4", "-o", "f_%d.png"},
       "\"Softness\" 1000 is out of range"},
      {{"-i", (root / "cut.png").string(), "-n", "4", "-o", "f_%d.png"}, "cut.png"},
      {{"-i", good, "-n", "4", "-o", "f_%d.png", "--contact-sheet", "f_2.png"},
       "is one of the frames"},
  };
  for (const auto& c : refused) {
    const video::Finished run = farm(c.render);
    EXPECT_NE(run.status, 0) << c.message;
    EXPECT_THAT(run.error, HasSubstr(c.message));
    // The rows share one folder, so this holds only while no earlier row has left a script. The
    // successful run below must therefore come after the loop.
    EXPECT_FALSE(fs::exists(root / "lumivane-farm.sbatch")) << c.message;
  }

  const video::Finished saved = farm({"-i", good, "--gradient-gen", "linear:0", "-s", "12", "-n",
                                      "4", "-o", "f_%d.png", "--save-preset", "look.json"});
  ASSERT_EQ(saved.status, 0) << saved.error;
  // The preset is already there although no task has run, so the submission itself wrote it.
  EXPECT_THAT(ReadText(root / "look.json"), HasSubstr("\"Softness\": 12"));
  const std::string tasks = ReadText(root / "lumivane-farm.sbatch");
  // If the option reached the tasks, they would all write the same file, perhaps at the same time.
  EXPECT_THAT(tasks, Not(HasSubstr("save-preset")));
  // Option and value are quoted as separate words, the form ShellQuote gives.
  EXPECT_THAT(tasks, HasSubstr("'-s' '12'"));
}

}  // namespace
