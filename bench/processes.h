// Other programs run by the suite (ffmpeg, the lumivane tool): several processes started together
// and timed until the last ends, and scratch folders for the files they write.
#ifndef LUMIVANE_BENCH_PROCESSES_H
#define LUMIVANE_BENCH_PROCESSES_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::bench {

using Command = std::vector<std::string>;

// Starts every command at once (the first word is found on PATH) and waits for all of them: the
// wall time from the first start to the last end, or nothing when one could not start or did not
// exit with 0.
std::optional<double> TimeTogether(const std::vector<Command>& commands);

// A script of this folder (ffmpeg_soft_wipe.sh ...) as a command's first words.
Command BenchScript(const std::string& name);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes everything in it.
  void Clear() const;
  // The regular files in it.
  int CountFiles() const;

 private:
  std::filesystem::path path_;
};

}  // namespace lumivane::bench

#endif  // LUMIVANE_BENCH_PROCESSES_H
