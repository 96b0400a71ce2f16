// lumivane farm: a Slurm array job for a sequence's chunks, and the final step that assembles
// its frames. The scripts quote every word they pass, and sbatch is run with an argument vector.
#include "farm.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "arguments.h"
#include "frame_files.h"
#include "help.h"
#include "options.h"
#include "progress.h"
#include "render_arguments.h"
#include "render_command.h"
#include "tool_support.h"
#include "video/video.h"
#include "video_options.h"
#include "video_render.h"

namespace lumivane_tool {
namespace {

namespace fs = std::filesystem;

// The bound on --chunk, which also keeps the sums made from it in the array script small.
constexpr int64_t kMaxChunk = 1000000;
constexpr int64_t kMaxTasks = 1000;  // Slurm's default MaxArraySize is 1001
// The zero-padded width in the names of a video's intermediate frames: frame 12 is
// frame_000012.png.
constexpr int32_t kFramesDigits = 6;

// Accepts ASCII letters, digits and the characters in extra, and refuses an empty text. The values
// it checks go into #SBATCH lines as they are, without ShellQuote, so a space or line break must
// not get that far.
bool PlainWord(const std::string& text, std::string_view extra) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != extra.npos;
    if (!ok) return false;
  }
  return true;
}

// ParseSlurm uses this list twice: the first name outside it begins the render options, and a name
// from it found among the render options is reported as misplaced. A new farm option must be added
// here or it will be handed to render.
bool IsFarmSlurmOption(const std::string& name) {
  static const char* const kNames[] = {
      "--chunk",         "--script", "--job-name",      "--partition", "--time",
      "--cpus-per-task", "--logs",   "--frames-folder", "--submit",    "--sbatch"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A folder name inside a frame pattern: its percent signs doubled.
std::string PatternLiteral(const std::string& text) {
  std::string literal;
  for (const char c : text) {
    literal.push_back(c);
    // FramePattern reads '%' as the start of the number field, so a folder "50%" has to become
    // "50%%".
    if (c == '%') literal.push_back('%');
  }
  return literal;
}

// The result is both the -o of the render tasks and the --frames-from of the final step, so both
// name the same files.
std::string FramesPatternIn(const fs::path& folder) {
  return PatternLiteral(folder.string()) + "/frame_%0" + std::to_string(kFramesDigits) + "d.png";
}

// Puts the frames beside the video: "out/shot.mp4" gives "out/shot-frames".
fs::path DefaultFramesFolder(const fs::path& video) {
  fs::path folder = video;
  folder.replace_extension();
  return folder.string() + "-frames";
}

// ---- farm slurm --------------------------------------------------------------------------------

std::optional<UsageError> ParseSlurm(std::span<const std::string> arguments, Options& options) {
  // Parsing runs in two parts. The loop takes farm's own options up to the first foreign name; the
  // rest is parsed as a render command line to validate it and to learn the output, the frame
  // range and the video options. From that the task's arguments and the final step's settings are
  // derived. Returning nullopt means success, including the case where the command was changed to
  // help.
  FarmOptions& farm = options.farm;
  auto fail = [](std::string message) {
    return std::optional<UsageError>(UsageError{std::move(message), CommandKind::kFarm});
  };
  size_t at = 0;
  bool chunk_given = false;
  while (at < arguments.size()) {
    const auto [name, inline_value] = SplitOption(arguments[at]);
    // An explicit end of farm's options; the "--" itself is dropped.
    if (name == "--") {
      ++at;
      break;
    }
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kFarm;
      return std::nullopt;
    }
    if (!IsFarmSlurmOption(name)) break;  // the render options start here
    // Handled before the value is fetched, because it is the one farm option that takes none.
    if (name == "--submit") {
      if (inline_value) return fail("--submit takes no value");
      farm.submit = true;
      ++at;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (at + 1 < arguments.size()) {
      // The next word is taken as the value whatever it looks like. After this, at stands on the
      // last word used in both forms, and the ++at below moves past it.
      value = arguments[++at];
    } else {
      return fail(name + " needs a value");
    }
    ++at;
    if (name == "--chunk") {
      const auto chunk = ParseInteger(value);
      if (!chunk || *chunk < 1 || *chunk > kMaxChunk) {
        return fail("--chunk takes the frames of one task, 1 to " + std::to_string(kMaxChunk));
      }
      farm.chunk = *chunk;
      chunk_given = true;
    } else if (name == "--script" || name == "--logs" || name == "--frames-folder" ||
               name == "--sbatch") {
      // The four path options share the test for an empty value; the name then picks the field.
      if (value.empty()) return fail(name + " needs a file or folder name");
      if (name == "--script") farm.script = value;
      if (name == "--logs") farm.logs = fs::path(value);
      if (name == "--frames-folder") farm.frames_folder = fs::path(value);
      if (name == "--sbatch") farm.sbatch = fs::path(value);
    } else if (name == "--job-name") {
      // Header writes the name into the script unquoted, and the final step's job adds "-final" to
      // it.
      if (!PlainWord(value, "._-") || value.size() > 64) {
        return fail("--job-name takes letters, digits, '.', '_' and '-' (at most 64)");
      }
      farm.job_name = value;
    } else if (name == "--partition") {
      // The comma is allowed here because Slurm takes several partitions as one comma-separated
      // list.
      if (!PlainWord(value, "._-,")) {
        return fail("--partition takes partition names: letters, digits, '.', '_', '-', ','");
      }
      farm.partition = value;
    } else if (name == "--time") {
      // PlainWord turns away an empty value, and the second test the letters it would let through.
      if (!PlainWord(value, ":-") || value.find_first_not_of("0123456789:-") != value.npos) {
        return fail("--time takes a Slurm time limit such as 30, 2:00:00 or 1-12");
      }
      farm.time_limit = value;
    } else if (name == "--cpus-per-task") {
      const auto cpus = ParseInteger(value);
      if (!cpus || *cpus < 1 || *cpus > 4096) return fail("--cpus-per-task takes 1 to 4096");
      farm.cpus_per_task = int(*cpus);
    }
  }
  // The rest is a render command line, checked as render checks it.
  const std::span<const std::string> render_arguments = arguments.subspan(at);
  // Runs parallel to render_arguments: true where a word was consumed as an option's value.
  // Without it a value that happens to look like an option could not be told from a real one.
  std::vector<bool> values;
  ParseResult parsed = ParseRenderArguments(render_arguments, &values);
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    // Before passing on render's message, look for a farm option placed too late, as in "-n 100
    // --chunk 10". Render would only call it unknown, while the real remedy is to move it forward.
    for (size_t i = 0; i < render_arguments.size(); ++i) {
      if (!values.empty() && values[i]) continue;
      if (IsFarmSlurmOption(SplitOption(render_arguments[i]).name)) {
        return fail("farm's own options (" + SplitOption(render_arguments[i]).name +
                    ") go before the render options");
      }
    }
    // The message is wrapped again under kFarm, so that Run points to farm's help and not to
    // render's.
    return fail(error->message);
  }
  if (!chunk_given) return fail("farm slurm needs the frames of one task: --chunk N");
  const Options& render_options = std::get<Options>(parsed);
  // A help option among the render options shows farm's help, as one before them does.
  if (render_options.command == CommandKind::kHelp) {
    options.command = CommandKind::kHelp;
    options.help_for = CommandKind::kFarm;
    return std::nullopt;
  }
  const RenderOptions& render = render_options.render;
  if (render.video.clip_from) {
    return fail(
        "a transition between clips is not split into chunks (where it starts depends on "
        "the first clip's end); render it with lumivane render");
  }
  if (!render.frame_count) return fail("farm renders a sequence: give its frame count with -n N");
  // The output decides the shape of the job. A pattern is what the tasks write directly; a video
  // makes them write PNG frames that the final step encodes.
  const bool video_output = IsVideoFile(render.output);
  if (!video_output && !FramePattern::LooksLikePattern(render.output)) {
    return fail(
        "farm writes numbered frames: give -o a pattern such as 'frame_%04d.png', or a "
        "video file that the final step encodes");
  }
  // Without --frames the range is the whole sequence, 1 to the frame count.
  farm.first = render.frames ? render.frames->first : 1;
  farm.last = render.frames ? render.frames->last : *render.frame_count;
  // The division rounds up to whole tasks: frames 1 to 100 in chunks of 30 give 99 / 30 + 1 = 4.
  // RunSlurm computes the same figure for --array, so the two must change together.
  if ((farm.last - farm.first) / farm.chunk + 1 > kMaxTasks) {
    return fail("that is more than " + std::to_string(kMaxTasks) +
                " array tasks; give a larger --chunk");
  }
  // A module given before the word "farm" takes precedence over one among the render options.
  if (!options.module && render_options.module) options.module = render_options.module;

  // Every task gets the render options as given, less what the farm sets itself: the frame
  // range, --skip-existing, the contact sheet (the final step makes it) and, for a video, its
  // output and encoding (the tasks write PNG frames that the final step encodes).
  // A preset is saved once, at submission, not by every task.
  std::vector<std::string> stripped = {"--frames",        "--skip-existing", "--contact-sheet",
                                       "--sheet-columns", "--sheet-width",   "--save-preset"};
  // Kept whole, before anything is stripped, because CheckSubmittedRender needs what the tasks no
  // longer see, such as --save-preset.
  farm.submitted_arguments.assign(render_arguments.begin(), render_arguments.end());
  if (video_output) {
    stripped.insert(stripped.end(), {"-o", "--output", "--codec"});
    const fs::path folder = farm.frames_folder.value_or(DefaultFramesFolder(render.output));
    // The folder is stored back even when it is the default, as RunSlurm creates it from this
    // field.
    farm.frames_folder = folder;
    farm.frames_from = FramesPatternIn(folder);
    farm.video = fs::path(render.output);
  } else {
    // The user's own pattern serves as it is; frames_folder plays no part in this case.
    farm.frames_from = render.output;
  }
  for (size_t i = 0; i < render_arguments.size(); ++i) {
    const auto [name, inline_value] = SplitOption(render_arguments[i]);
    const bool is_value = values[i];
    // Values are never compared with the stripped names, so a file called like an option is kept.
    if (!is_value && std::find(stripped.begin(), stripped.end(), name) != stripped.end()) {
      // Drops the separate value with its option. In "--frames 1-50 --threads 4" the first two
      // words go; "--frames=1-50" is one word, and a flag such as --skip-existing leaves the next
      // word alone.
      if (!inline_value && i + 1 < render_arguments.size() && values[i + 1]) ++i;
      continue;
    }
    farm.render_arguments.push_back(render_arguments[i]);
  }
  if (video_output)
    farm.render_arguments.insert(farm.render_arguments.end(), {"-o", farm.frames_from});
  // These are for the final step: AssembleWords turns them back into options, since the tasks no
  // longer carry the sheet or the video.
  farm.contact_sheet = render.contact_sheet;
  farm.sheet_columns = render.sheet_columns;
  farm.sheet_cell_width = render.sheet_cell_width;
  farm.video_options = render.video;
  farm.overwrite = render.overwrite;
  farm.quiet = render.quiet;
  // A task's pixel threads: the CPUs Slurm gave it, unless the options say.
  bool threads_given = false;
  for (size_t i = 0; i < render_arguments.size(); ++i) {
    // Looks at options only, in both spellings, "--threads 4" and "--threads=4".
    if (!values[i] && SplitOption(render_arguments[i]).name == "--threads") threads_given = true;
  }
  farm.threads_from_slurm = !threads_given;
  return std::nullopt;
}

// Joins the words into one shell line, each quoted, so bash splits it back into exactly these
// words.
std::string Words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += ShellQuote(word);
  }
  return line;
}

// Both scripts begin with this. sbatch reads #SBATCH lines only up to the first command, so a
// directive has to be added here or straight after, ahead of "set -euo pipefail". The values are
// written bare, which relies on the checks in ParseSlurm.
std::string Header(const FarmOptions& farm, const std::string& job_name) {
  std::string text = "#!/bin/bash\n";
  text += "#SBATCH --job-name=" + job_name + "\n";
  if (farm.partition) text += "#SBATCH --partition=" + *farm.partition + "\n";
  if (farm.time_limit) text += "#SBATCH --time=" + *farm.time_limit + "\n";
  return text;
}

// The final step's command line: check every frame, then make the sheet and the video.
std::vector<std::string> AssembleWords(const FarmOptions& farm, const fs::path& program,
                                       const std::optional<video::Rational>& rate) {
  // Every option written here must be one that ParseAssemble reads, since the generated script
  // feeds this line back to this program.
  std::vector<std::string> words = {program.string(),
                                    "farm",
                                    "assemble",
                                    "--frames-from",
                                    farm.frames_from,
                                    "--frames",
                                    std::to_string(farm.first) + "-" + std::to_string(farm.last)};
  // The column and width settings are passed only with a sheet to apply them to.
  if (farm.contact_sheet) {
    words.insert(words.end(), {"--contact-sheet", farm.contact_sheet->string()});
    if (farm.sheet_columns) {
      words.insert(words.end(), {"--sheet-columns", std::to_string(*farm.sheet_columns)});
    }
    if (farm.sheet_cell_width) {
      words.insert(words.end(), {"--sheet-width", std::to_string(*farm.sheet_cell_width)});
    }
  }
  if (farm.video) {
    words.insert(words.end(), {"-o", farm.video->string()});
    // Stated outright because RunAssemble falls back to 30 and does not look at the clips; a rate
    // found in a clip would be lost otherwise.
    if (rate) words.insert(words.end(), {"--fps", video::FormatRate(*rate)});
    if (farm.video_options.codec != VideoCodec::kH264) {
      words.insert(words.end(),
                   {"--codec", std::string(video::CodecName(farm.video_options.codec))});
    }
    if (farm.video_options.ffmpeg) {
      words.insert(words.end(), {"--ffmpeg", farm.video_options.ffmpeg->string()});
    }
    if (farm.video_options.ffprobe) {
      words.insert(words.end(), {"--ffprobe", farm.video_options.ffprobe->string()});
    }
  }
  // The final step checks its outputs again when it runs, so it needs the same permission to
  // replace them.
  if (farm.overwrite) words.push_back("--overwrite");
  return words;
}

// A video's rate: --fps, or the first clip's among the layers (as render chooses it), or 30.
std::optional<video::Rational> VideoRate(const FarmOptions& farm) {
  // No video means no rate, and AssembleWords then writes no --fps.
  if (!farm.video) return std::nullopt;
  if (farm.video_options.fps)
    return video::Rational{farm.video_options.fps->num, farm.video_options.fps->den};
  // The stripped arguments are parsed again to find the layers, as farm keeps no copy of the
  // parsed render options. Should that parse fail, the rate falls to 30.
  ParseResult parsed = ParseRenderArguments(farm.render_arguments, nullptr);
  if (const auto* render_options = std::get_if<Options>(&parsed)) {
    const RenderOptions& render = render_options->render;
    std::vector<fs::path> clips;
    // The order decides which clip sets the rate: the input, then the reveal, then the gradient.
    // Only the first one found is probed.
    if (IsClipFile(render.input)) clips.push_back(render.input);
    for (const LayerChoice* layer : {&render.reveal, &render.gradient}) {
      if (layer->kind == LayerChoice::Kind::kFile && IsClipFile(layer->file)) {
        clips.push_back(layer->file);
      }
    }
    if (!clips.empty()) {
      const video::Tools tools = FindVideoTools(render.video);
      try {
        return video::Probe(tools, clips.front()).frame_rate;
      } catch (const video::VideoError& error) {
        throw ToolError(error.what(), kExitFailure);
      }
    }
  }
  return video::Rational{30, 1};
}

void WriteScript(const fs::path& file, const std::string& text, bool overwrite) {
  try {
    // The script appears under its name complete or not at all, and without overwrite an existing
    // file makes this fail.
    imaging::WriteFileAtomically(
        file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), overwrite);
  } catch (const imaging::ImageError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
  std::error_code ignored;  // a script that cannot be made executable still runs with bash
  // Replaces the mode with 0755: the owner may write, everyone may read and run.
  fs::permissions(file,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ignored);
}

// With --parsable, sbatch prints the job number, followed by a semicolon and the cluster's name
// where there is one: "4711;alpha" gives 4711. Anything but digits counts as a refusal even with
// exit status 0, because the number becomes part of the next job's --dependency.
std::string JobId(const video::Finished& run, const fs::path& script) {
  std::string id = run.output.substr(0, run.output.find_first_of(";\n"));
  if (run.status != 0 || id.empty() || id.find_first_not_of("0123456789") != id.npos) {
    throw ToolError(
        "sbatch did not take " + Quoted(script) + ": " +
            (run.error.empty() ? "exit status " + std::to_string(run.status) : run.error),
        kExitFailure);
  }
  return id;
}

// The render command line every task runs, checked as render checks it before it renders, and
// its preset saved. Throws what render would.
void CheckSubmittedRender(const Options& options) {
  // Parsed from the full submitted arguments, so that options later stripped from the tasks are
  // checked as well.
  ParseResult parsed = ParseRenderArguments(options.farm.submitted_arguments, nullptr);
  if (const auto* usage = std::get_if<UsageError>(&parsed))
    throw ToolError(usage->message, kExitUsage);
  Options render = std::get<Options>(parsed);
  if (options.module) render.module = options.module;
  CheckRenderCommand(render);
  // Saved after the check has passed, so a command that render would refuse leaves no preset
  // behind.
  if (render.render.save_preset) SaveCheckedPreset(render);
}

// Goes from checks to effects: the render command, the output paths and the video rate are checked
// first, then the folders are made, the two scripts written, and the jobs submitted or the command
// for it printed. A problem found early therefore leaves no scripts and submits nothing.
int RunSlurm(const Options& options) {
  FarmOptions farm = options.farm;
  CheckSubmittedRender(options);
  std::error_code error;
  // Both scripts change into this folder, so relative paths in the options mean on the node what
  // they mean here.
  const fs::path folder = fs::current_path();
  // On Linux this link names the running executable. The tasks then start this same program by its
  // full path, whatever PATH is on the node.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) throw ToolError("cannot tell where this program is: " + error.message(), kExitFailure);
  const fs::path script = fs::absolute(farm.script);
  // "farm.sh" gives "farm-final.sh", and the log folder below defaults to "farm-logs", all beside
  // the script.
  const fs::path final_script =
      script.parent_path() / (script.stem().string() + "-final" + script.extension().string());
  const fs::path logs =
      fs::absolute(farm.logs.value_or(script.parent_path() / (script.stem().string() + "-logs")));
  CheckOutput(script, farm.overwrite);
  CheckOutput(final_script, farm.overwrite);
  if (farm.video) CheckOutput(*farm.video, farm.overwrite);
  // May probe a clip and throw, so it stands before any folder or script is made.
  const std::optional<video::Rational> rate = VideoRate(farm);
  // The folders the tasks write into are made here, once.
  fs::path frames_folder = farm.frames_folder.value_or(fs::path());
  if (!farm.video) {
    const FramePattern frames = std::get<FramePattern>(FramePattern::Parse(farm.frames_from));
    // The folder is taken from the name of an actual frame, because the pattern's own text still
    // has its percent signs doubled.
    frames_folder = fs::path(frames.Format(farm.first)).parent_path();
  }
  for (const fs::path& made : {logs, frames_folder}) {
    // Empty when the pattern names no folder: the frames then go to the current one, which exists.
    if (made.empty()) continue;
    fs::create_directories(made, error);
    // A plain file of that name has to be caught here, or each task would fail on it separately.
    if (error || !fs::is_directory(made)) {
      throw ToolError("cannot make the folder " + Quoted(made) + ": " +
                          (error ? error.message() : std::string("a file of that name exists")),
                      kExitFailure);
    }
  }  // The sheet's folder must be there before the final step runs.
  if (farm.contact_sheet) CheckOutput(*farm.contact_sheet, farm.overwrite);

  const int64_t tasks = (farm.last - farm.first) / farm.chunk + 1;
  // The task's command: the options as given, then what the farm sets.
  std::vector<std::string> task = {program.string(), "render"};
  // Put before the render options and taken from options.module, so a module given ahead of "farm"
  // reaches the tasks too.
  if (options.module) task.insert(task.end(), {"--module", options.module->string()});
  task.insert(task.end(), farm.render_arguments.begin(), farm.render_arguments.end());
  task.push_back("--frames");
  // The range is appended after Words has quoted the rest, in double quotes, since bash must
  // expand $from and $to; the single quotes from ShellQuote would keep them as plain text.
  // --skip-existing lets a task that is run again keep its finished frames.
  std::string task_line = Words(task) + " \"$from-$to\" --skip-existing";
  // Outside an allocation that sets the variable, bash puts in 1.
  if (farm.threads_from_slurm) task_line += " --threads \"${SLURM_CPUS_PER_TASK:-1}\"";

  std::ostringstream array;
  // Each task works out its own range from its number. With frames 1 to 100 in chunks of 30, task
  // 4 gets from = 1 + 3 * 30 = 91 and to = 120, which is cut to 100. The exec replaces the shell,
  // so the exit status Slurm sees is that of render, and the final step's dependency hangs on it.
  array << Header(farm, farm.job_name) << "#SBATCH --array=1-" << tasks << "\n";
  if (farm.cpus_per_task) array << "#SBATCH --cpus-per-task=" << *farm.cpus_per_task << "\n";
  array << "# Written by lumivane farm slurm: frames " << farm.first << " to " << farm.last
        << " in chunks of " << farm.chunk << ", one array task a chunk.\n"
        << "# Frames already written whole are kept, so a task run again renders only what is\n"
        << "# missing.\n"
        << "set -euo pipefail\n"
        << "cd -- " << ShellQuote(folder.string()) << "\n"
        << "task=${SLURM_ARRAY_TASK_ID:?run this script as a Slurm array job (sbatch)}\n"
        << "from=$(( " << farm.first << " + (task - 1) * " << farm.chunk << " ))\n"
        << "to=$(( from + " << farm.chunk - 1 << " ))\n"
        << "if (( to > " << farm.last << " )); then to=" << farm.last << "; fi\n"
        << "exec " << task_line << "\n";
  std::ostringstream final_step;
  // Has no --array and no CPU request: it is one job that runs after all the tasks.
  final_step << Header(farm, farm.job_name + "-final")
             << "# Written by lumivane farm slurm: runs once every task of the array job has\n"
             << "# finished well; checks every frame, then builds the contact sheet or video.\n"
             << "set -euo pipefail\n"
             << "cd -- " << ShellQuote(folder.string()) << "\n"
             << "exec " << Words(AssembleWords(farm, program, rate)) << "\n";
  // Both scripts are on disk before either job is submitted.
  WriteScript(script, array.str(), farm.overwrite);
  WriteScript(final_script, final_step.str(), farm.overwrite);

  // Slurm fills in the names: %x is the job name, %A the array's job number, %a the task number
  // and %j the number of a single job.
  const std::string array_log = "--output=" + (logs / "%x-%A_%a.out").string();
  const std::string final_log = "--output=" + (logs / "%x-%j.out").string();
  // If a task fails, afterok can never be met. This makes Slurm cancel the final step instead of
  // leaving it pending.
  const std::string dependency_options = "--kill-on-invalid-dep=yes";
  // Goes to stderr, so that stdout carries nothing but the command or the job numbers.
  if (!farm.quiet) {
    std::fprintf(stderr,
                 "farm: %" PRId64 " array task(s) of up to %" PRId64
                 " frames in %s, the final "
                 "step in %s\n",
                 tasks, farm.chunk, Quoted(script).c_str(), Quoted(final_script).c_str());
  }
  if (!farm.submit) {
    // The printed line does what --submit does below. Here the shell removes the cluster name,
    // with ${jid%%;*}, where JobId does it otherwise. Paths are quoted because this text goes
    // through a shell.
    std::cout << "jid=$(sbatch --parsable " << ShellQuote(array_log) << " "
              << ShellQuote(script.string()) << ") && sbatch --dependency=afterok:\"${jid%%;*}\" "
              << dependency_options << " " << ShellQuote(final_log) << " "
              << ShellQuote(final_script.string()) << "\n";
    return kExitOk;
  }
  video::Finished run;
  fs::path sbatch;
  try {
    // Looked up through PATH unless --sbatch names it.
    sbatch = video::FindProgram(farm.sbatch ? farm.sbatch->string() : std::string("sbatch"),
                                std::getenv("PATH"));
    run = video::RunProgram(sbatch, {"--parsable", array_log, script.string()});
  } catch (const video::VideoError& failure) {
    throw ToolError(std::string(failure.what()) +
                        " (Slurm's client commands: Debian's "
                        "slurm-client package, or give --sbatch PATH)",
                    kExitFailure);
  }
  // Has to be read before the second submission, which names this job in its dependency.
  const std::string array_id = JobId(run, script);
  const video::Finished final_run =
      video::RunProgram(sbatch, {"--parsable", "--dependency=afterok:" + array_id,
                                 dependency_options, final_log, final_script.string()});
  const std::string final_id = JobId(final_run, final_script);
  std::cout << "array job " << array_id << " (" << tasks << " task(s)), final step job " << final_id
            << "\n";
  return kExitOk;
}

// ---- farm assemble -----------------------------------------------------------------------------

std::optional<UsageError> ParseAssemble(std::span<const std::string> arguments, Options& options) {
  // Reads the command line that AssembleWords writes, though a user may type it too. Each option
  // only stores its value; what is required is checked after the loop, so the options may come in
  // any order.
  FarmOptions& farm = options.farm;
  farm.action = FarmOptions::Action::kAssemble;
  auto fail = [](std::string message) {
    return std::optional<UsageError>(UsageError{std::move(message), CommandKind::kFarm});
  };
  RenderOptions scratch;  // for the video options, which render parses as well
  bool range_given = false;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const auto [name, inline_value] = SplitOption(arguments[at]);
    std::optional<std::string> missing;
    // Fetches the option's value and moves at past it, which is why at is captured by reference.
    // When there is none it notes the message in missing and returns nothing; the branch then does
    // nothing and the check at the end of the loop body reports it.
    auto value = [&, name = name, inline_value = inline_value]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (at + 1 >= arguments.size()) {
        missing = name + " needs a value";
        return std::nullopt;
      }
      return arguments[++at];
    };
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kFarm;
      return std::nullopt;
    }
    if ((name == "--overwrite" || name == "-q" || name == "--quiet") && inline_value) {
      return fail(name + " takes no value");
    }
    if (name == "--overwrite") {
      farm.overwrite = true;
    } else if (name == "-q" || name == "--quiet") {
      farm.quiet = true;
    } else if (name == "--frames-from") {
      if (const auto v = value()) {
        // Parsed here just to reject a bad pattern with its message. RunAssemble parses the stored
        // text again and counts on this having succeeded.
        const auto pattern = FramePattern::Parse(*v);
        if (const auto* message = std::get_if<std::string>(&pattern)) return fail(*message);
        farm.frames_from = *v;
      }
    } else if (name == "--frames") {
      if (const auto v = value()) {
        // A single number is a range of one: "7" has no dash and gives 7 to 7, while "1-100" gives
        // 1 and 100.
        const size_t dash = v->find('-');
        const auto first = ParseInteger(v->substr(0, dash));
        const auto last = dash == v->npos ? first : ParseInteger(v->substr(dash + 1));
        if (!first || !last || *first < 1 || *last < *first) {
          return fail("--frames takes frame numbers A-B, A from 1 and no greater than B");
        }
        farm.first = *first;
        farm.last = *last;
        // A separate flag, so that the final check does not depend on what the range fields hold
        // at the start.
        range_given = true;
      }
    } else if (name == "--contact-sheet" || name == "-o" || name == "--output") {
      if (const auto v = value()) {
        if (v->empty()) return fail(name + " needs a file name");
        (name == "--contact-sheet" ? farm.contact_sheet : farm.video) = fs::path(*v);
      }
    } else if (name == "--sheet-columns") {
      if (const auto v = value()) {
        const auto columns = ParseInteger(*v);
        if (!columns || *columns < 1 || *columns > 100) {
          return fail("--sheet-columns takes a number from 1 to 100");
        }
        farm.sheet_columns = int(*columns);
      }
    } else if (name == "--sheet-width") {
      if (const auto v = value()) {
        const auto width = ParseInteger(*v);
        if (!width || *width < 8 || *width > 4096) {
          return fail("--sheet-width takes a cell width from 8 to 4096 pixels");
        }
        farm.sheet_cell_width = int32_t(*width);
      }
    } else if (std::optional<std::string> problem;
               (name == "--fps" || name == "--codec" || name == "--ffmpeg" ||
                name == "--ffprobe") &&
               ParseVideoOption(name, inline_value.has_value(), value, scratch, problem)) {
      // The option was recognised; problem says what was wrong with its value. The parser was
      // handed the value function above, so a missing value still ends up in missing.
      if (problem) return fail(*problem);
    } else if (!name.empty() && name[0] == '-') {
      const std::string nearest = NearestName(name, OptionsIn(CommandHelp(CommandKind::kFarm)));
      return fail("unknown option " + name +
                  (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)"));
    } else {
      return fail("unexpected argument '" + name + "'");
    }
    // Tested once for all the branches, before the next word is looked at.
    if (missing) return fail(*missing);
  }
  // Copied whatever was given, so options that were left out keep the defaults of RenderOptions.
  farm.video_options = scratch.video;
  if (farm.frames_from.empty())
    return fail("farm assemble needs the frames: --frames-from PATTERN");
  if (!range_given) return fail("farm assemble needs the frame numbers: --frames A-B");
  if (farm.video && !IsVideoFile(*farm.video)) {
    return fail("-o names the video to make: a file ending in .mp4, .m4v, .mov, .mkv or .avi");
  }
  return std::nullopt;
}

int RunAssemble(const FarmOptions& farm) {
  // Works in two passes over the range: the first only looks for the files, the second reads each
  // frame once and feeds it to the video and the sheet together, so the sequence is never held
  // here as a whole.
  const FramePattern pattern = std::get<FramePattern>(FramePattern::Parse(farm.frames_from));
  // Every frame first, so that a missing one fails before any output is begun.
  std::vector<std::string> missing;
  // Counts all the missing frames while the list stops at five: with 8 missing, the message names
  // 5 and ends in ", ...".
  int64_t missing_count = 0;
  for (int64_t number = farm.first; number <= farm.last; ++number) {
    std::error_code error;
    // With an error code a path that cannot be examined counts as missing and does not throw.
    if (!fs::is_regular_file(pattern.Format(number), error)) {
      if (++missing_count <= 5) missing.push_back(Quoted(pattern.Format(number)));
    }
  }
  if (missing_count > 0) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw ToolError(std::to_string(missing_count) + " of " +
                        std::to_string(farm.last - farm.first + 1) + " frames are missing (" +
                        list + (missing_count > 5 ? ", ..." : "") +
                        "); the render tasks' logs tell why",
                    kExitFailure);
  }
  if (farm.contact_sheet) CheckOutput(*farm.contact_sheet, farm.overwrite);
  std::optional<video::Tools> tools;
  // Looked up before the frames are decoded, so missing tools are reported at once.
  if (farm.video) tools = FindVideoTools(farm.video_options);

  InterruptGuard interrupts;
  const int64_t count = farm.last - farm.first + 1;
  std::optional<SheetBuilder> sheet;
  if (farm.contact_sheet) sheet.emplace(farm.sheet_cell_width, farm.sheet_columns);
  std::unique_ptr<video::VideoWriter> writer;
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;
  try {
    for (int64_t number = farm.first; number <= farm.last; ++number) {
      // Throws the type the writer uses for a stop, so an interrupt between frames and one during
      // encoding end in the same handler.
      if (InterruptGuard::Interrupted()) throw video::Stopped();
      const std::string file = pattern.Format(number);
      const imaging::RgbaImage frame = transition::ReadPicture(file);
      // The first frame sets the size and depth for all. The writer is configured once from them,
      // so a stray frame from another render has to be refused here.
      if (number == farm.first) {
        width = frame.width;
        height = frame.height;
        bits = frame.bits;
      } else if (frame.width != width || frame.height != height || frame.bits != bits) {
        throw ToolError(Quoted(file) + " is " + std::to_string(frame.width) + "x" +
                            std::to_string(frame.height) + " at " + std::to_string(frame.bits) +
                            " bits, not " + std::to_string(width) + "x" + std::to_string(height) +
                            " at " + std::to_string(bits) + " bits as the first frame",
                        kExitFailure);
      }
      // Created at the first frame, because the size and depth it needs are not known earlier.
      if (farm.video && !writer) {
        video::VideoWriter::Settings settings;
        settings.width = width;
        settings.height = height;
        // The generated script passes --fps; the 30 applies when the step is run by hand without
        // it.
        const FrameRate rate = farm.video_options.fps.value_or(FrameRate{30, 1});
        settings.rate = {rate.num, rate.den};
        settings.bits = frame.bits;
        settings.codec = LibraryCodec(farm.video_options.codec);
        settings.overwrite = farm.overwrite;
        // Lets the writer notice an interrupt during its own work, between the checks at the top
        // of this loop.
        settings.stop = [] { return InterruptGuard::Interrupted(); };
        writer = std::make_unique<video::VideoWriter>(*tools, *farm.video, settings);
      }
      if (writer) writer->Write(frame);
      if (sheet) sheet->Add(frame);
      if (!farm.quiet) {
        std::fprintf(stderr, "frame %" PRId64 " (%" PRId64 " of %" PRId64 "): %s\n", number,
                     number - farm.first + 1, count, file.c_str());
      }
    }
    // Inside the try block, because completing the file can fail or be stopped as well.
    if (writer) writer->Finish();
  } catch (const video::Stopped&) {
    std::fprintf(stderr, "stopped: nothing assembled\n");
    // The shell's convention for a process ended by a signal: 130 for SIGINT, which is 2.
    return 128 + InterruptGuard::Signal();
  } catch (const video::VideoError& error) {
    throw ToolError(error.what(), kExitFailure);
  }
  if (sheet) {
    // Written after the video is complete, so a failed or interrupted encoding leaves no new
    // sheet.
    transition::WritePicture(*farm.contact_sheet, sheet->Build(), farm.overwrite);
    if (!farm.quiet)
      std::fprintf(stderr, "contact sheet: %s\n", farm.contact_sheet->string().c_str());
  }
  if (!farm.quiet) {
    std::fprintf(stderr, "farm: frames %" PRId64 " to %" PRId64 " are all there%s\n", farm.first,
                 farm.last, farm.video ? (", video: " + Quoted(*farm.video)).c_str() : "");
  }
  return kExitOk;
}

}  // namespace

// Bash expands nothing inside single quotes, so a quote in the word is the one character to treat:
// it closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An
// empty word gives '', which still counts as an argument.
std::string ShellQuote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// Picks the parser by the first word after "farm" and passes it the rest. nullopt means success,
// and options.command then tells whether to run the farm or show its help. The command is set
// first because the help branches overwrite it.
std::optional<UsageError> ParseFarmCommand(std::span<const std::string> arguments,
                                           Options& options) {
  options.command = CommandKind::kFarm;
  // Also guards front() below, which needs at least one word.
  if (arguments.empty()) {
    return UsageError{"farm needs an engine: lumivane farm slurm --chunk N RENDER-OPTIONS",
                      CommandKind::kFarm};
  }
  const std::string& engine = arguments.front();
  if (engine == "-h" || engine == "--help") {
    options.command = CommandKind::kHelp;
    options.help_for = CommandKind::kFarm;
    return std::nullopt;
  }
  if (engine == "slurm") return ParseSlurm(arguments.subspan(1), options);
  if (engine == "assemble") return ParseAssemble(arguments.subspan(1), options);
  return UsageError{"unknown farm engine '" + engine + "'; use slurm (assemble is its final step)",
                    CommandKind::kFarm};
}

// ParseAssemble sets the action and ParseSlurm does not, so anything but kAssemble is taken as a
// submission.
int RunFarm(const Options& options) {
  if (options.farm.action == FarmOptions::Action::kAssemble) return RunAssemble(options.farm);
  return RunSlurm(options);
}

}  // namespace lumivane_tool
