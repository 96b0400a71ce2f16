// The lumivane tool's commands. Each returns the process exit code and reports its own errors.
#ifndef LUMIVANE_REFHOST_TOOL_COMMANDS_H
#define LUMIVANE_REFHOST_TOOL_COMMANDS_H

#include <stdexcept>
#include <string>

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

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_COMMANDS_H
