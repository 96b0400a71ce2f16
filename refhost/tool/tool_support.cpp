// The tool's errors and the library calls with command-line hints; see tool_support.h.
#include "tool_support.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lumivane_tool {

namespace fs = std::filesystem;

// Wraps library calls so that a failure reaches the user as a ToolError, whose text names the
// option that could help and whose code becomes the exit status. LoadEffect and CheckOutput catch
// transition::Error and rethrow it with kExitFailure; ExitCodeFor is the separate mapping that
// singles out request errors as usage errors. ChooseParallelism combines the core count, the
// effect's threading and an environment setting, and leaves the decision to
// transition::SequenceLayout.
int ExitCodeFor(const transition::Error& error) {
  return error.kind() == transition::Error::Kind::kRequest ? kExitUsage : kExitFailure;
}

std::unique_ptr<transition::Effect> LoadEffect(const std::optional<fs::path>& module) {
  try {
    return std::make_unique<transition::Effect>(module);
  } catch (const transition::Error& error) {
    std::string message = error.what();
    if (!module) message += " (give another module with --module PATH)";
    throw ToolError(message, kExitFailure);
  }
}

void CheckOutput(const fs::path& file, bool overwrite) {
  try {
    transition::CheckOutput(file, overwrite);
  } catch (const transition::Error& error) {
    std::string message = error.what();
    std::error_code ignored;
    // The hint appears only where --overwrite would help, so not for a directory. The error_code
    // overloads keep a failed file query from throwing inside this handler; it just drops the
    // hint.
    if (!overwrite && fs::exists(file, ignored) && !fs::is_directory(file, ignored)) {
      message += " (use --overwrite to replace it)";
    }
    throw ToolError(message, kExitFailure);
  }
}

std::string Quoted(const fs::path& path) {
  // Appended rather than "'" + path.string(): GCC 12 at -O3 warns (-Wrestrict) on the inlined
  // insert at the front of a temporary string, falsely.
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

namespace {

std::optional<int> FramesInFlightSetting() {
  const char* setting = std::getenv("LUMIVANE_FRAMES_IN_FLIGHT");
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  int value = 0;
  const char* end = setting + std::strlen(setting);
  const auto parsed = std::from_chars(setting, end, value);
  // from_chars stops at the first character it cannot use, so "4x" yields 4 with ptr short of end
  // and is refused. Out-of-range numbers set ec instead.
  if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > 16) {
    throw ToolError("LUMIVANE_FRAMES_IN_FLIGHT takes a whole number from 1 to 16, not '" +
                        std::string(setting) + "'",
                    kExitUsage);
  }
  return value;
}

}  // namespace

transition::FrameLayout ChooseParallelism(const transition::Effect& effect, int64_t frame_count,
                                          int requested_threads, int max_frames) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one core.
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return transition::SequenceLayout(cores, frame_count, effect.threaded(), requested_threads,
                                    FramesInFlightSetting(), max_frames);
}

}  // namespace lumivane_tool
