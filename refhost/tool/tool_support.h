// What every command of the lumivane tool shares: its errors and exit codes, and the library's
// calls with the hints that only the command line can give.
#ifndef LUMIVANE_REFHOST_TOOL_TOOL_SUPPORT_H
#define LUMIVANE_REFHOST_TOOL_TOOL_SUPPORT_H

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "transition/transition.h"

namespace lumivane_tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A failure the user should read; exit_code says whether the command line (2) or the work (1)
// was at fault.
class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& message, int exit_code)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// The library's error as the tool reports it: the caller's values are the command line's fault.
int ExitCodeFor(const transition::Error& error);

// The module named by --module, or the one built beside the tool. Throws ToolError.
std::unique_ptr<transition::Effect> LoadEffect(const std::optional<std::filesystem::path>& module);

// transition::CheckOutput, saying how to replace a file that exists. Throws ToolError.
void CheckOutput(const std::filesystem::path& file, bool overwrite);

std::string Quoted(const std::filesystem::path& path);  // 'path'

// The renders in flight and each one's iterate threads for frame_count frames on this machine
// (transition::SequenceLayout), at most max_frames renders (what fits the memory budget).
// LUMIVANE_FRAMES_IN_FLIGHT=N (1 to 16) sets the number of renders in flight, 1 rendering the
// frames one after another; unset or empty, the tool chooses. Any other value is refused
// (ToolError).
transition::FrameLayout ChooseParallelism(const transition::Effect& effect, int64_t frame_count,
                                          int requested_threads,
                                          int max_frames = transition::kMaxFramesInFlight);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_TOOL_SUPPORT_H
