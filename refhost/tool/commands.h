// The lumivane tool's entry: runs one parsed command line.
#ifndef LUMIVANE_REFHOST_TOOL_COMMANDS_H
#define LUMIVANE_REFHOST_TOOL_COMMANDS_H

#include "options.h"

namespace lumivane_tool {

// Runs the parsed command line: help, version or a command. Catches every error, reports it on
// stderr and returns the process exit code.
int Run(const ParseResult& parsed);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_COMMANDS_H
