// lumivane farm: rendering a sequence on a cluster. "farm slurm" writes a Slurm array job (one
// task per chunk of frames, each running lumivane render --frames A-B --skip-existing with the
// same options) and a final step that depends on it; "farm assemble" is that final step: it checks
// every frame and builds the contact sheet or the video from them.
#ifndef LUMIVANE_REFHOST_TOOL_FARM_H
#define LUMIVANE_REFHOST_TOOL_FARM_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video_options.h"

namespace lumivane_tool {

struct Options;
struct UsageError;

struct FarmOptions {
  enum class Action { kSlurm, kAssemble };
  Action action = Action::kSlurm;

  // farm slurm
  int64_t chunk = 0;                                      // --chunk N: frames per array task
  std::filesystem::path script = "lumivane-farm.sbatch";  // --script FILE; the final step
                                                          // goes beside it (NAME-final.sbatch)
  std::string job_name = "lumivane";                      // --job-name
  std::optional<std::string> partition;                   // --partition
  std::optional<std::string> time_limit;                  // --time
  std::optional<int> cpus_per_task;                       // --cpus-per-task
  std::optional<std::filesystem::path> logs;              // --logs FOLDER
  std::optional<std::filesystem::path> frames_folder;     // --frames-folder: a video's frames
  bool submit = false;                                    // --submit: run sbatch
  std::optional<std::filesystem::path> sbatch;            // --sbatch PATH
  // The render options as given, less what the farm sets for each task.
  std::vector<std::string> render_arguments;
  // The render options as given, checked whole (files, ranges, outputs) before anything is
  // written or submitted; --save-preset among them is saved once, then.
  std::vector<std::string> submitted_arguments;
  bool threads_from_slurm = false;  // no --threads given: a task uses the CPUs Slurm gave it

  // farm assemble (and what farm slurm hands to it)
  std::string frames_from;  // --frames-from PATTERN
  int64_t first = 1;        // --frames A-B
  int64_t last = 1;
  std::optional<std::filesystem::path> contact_sheet;
  std::optional<int> sheet_columns;
  std::optional<int32_t> sheet_cell_width;
  std::optional<std::filesystem::path> video;  // -o VIDEO
  VideoOptions video_options;                  // --fps, --codec, --ffmpeg, --ffprobe
  bool overwrite = false;
  bool quiet = false;
};

// Parses what follows "lumivane farm" into options (which may hold a global --module already).
// Returns the error for a bad command line.
std::optional<UsageError> ParseFarmCommand(std::span<const std::string> arguments,
                                           Options& options);

int RunFarm(const Options& options);
std::string FarmHelp();

// The word as the shell reads it back unchanged: in single quotes, each ' as '\''.
std::string ShellQuote(std::string_view word);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_FARM_H
