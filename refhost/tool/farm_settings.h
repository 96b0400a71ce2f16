// What lumivane farm is asked to do, as data: farm slurm's job and farm assemble's step.
#ifndef LUMIVANE_REFHOST_TOOL_FARM_SETTINGS_H
#define LUMIVANE_REFHOST_TOOL_FARM_SETTINGS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "video_settings.h"

namespace lumivane_tool {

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

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_FARM_SETTINGS_H
