// The lumivane tool's commands. Each returns the process exit code and reports its own errors.
#ifndef LUMIVANE_REFHOST_TOOL_COMMANDS_H
#define LUMIVANE_REFHOST_TOOL_COMMANDS_H

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/reference_host.h"
#include "imaging/imaging.h"
#include "options.h"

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

int RunRender(const Options& options);
int RunDemo(const Options& options);
int RunInfo(const Options& options);

// Runs the parsed command line: help, version or a command. Catches every error.
int Run(const ParseResult& parsed);

// ---- Shared with the video and farm commands ---------------------------------------------------
// Each throws ToolError with a message for the user.

std::unique_ptr<refhost::Module> LoadModule(const Options& options);
// The parameter of that name and type; wanted_by names the option that needs it.
const refhost::ParamInfo& RequireParam(const refhost::Module& module, std::string_view name,
                                       int32_t type, const std::string& wanted_by);
imaging::RgbaImage ReadImage(const std::filesystem::path& file);
imaging::RgbaImage MakeGradient(const GradientGenerator& generator, int32_t width, int32_t height,
                                int bits);
void CheckOutput(const std::filesystem::path& file, bool overwrite);
void WriteImage(const std::filesystem::path& file, const imaging::RgbaImage& image, bool overwrite);
// "Completion" for frame number (from 1) of count frames, evenly from first to last.
PF_Fixed SequenceValue(PF_Fixed first, PF_Fixed last, int64_t number, int64_t count);
refhost::Depth ChooseDepth(const refhost::Module& module, std::optional<int> requested,
                           int input_bits);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_COMMANDS_H
