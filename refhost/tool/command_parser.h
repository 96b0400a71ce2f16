// The lumivane command line: a pure parse from the arguments to the options of one command, or
// to the message of a usage error. Nothing here touches the module, and no file is read but a
// --preset, through the reader given.
#ifndef LUMIVANE_REFHOST_TOOL_COMMAND_PARSER_H
#define LUMIVANE_REFHOST_TOOL_COMMAND_PARSER_H

#include <span>
#include <string>

#include "options.h"
#include "presets.h"

namespace lumivane_tool {

// Parses the arguments after the program name. Never throws for any input but bad_alloc.
ParseResult ParseCommandLine(std::span<const std::string> arguments,
                             const PresetReader& read_preset = ReadPresetFile);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_COMMAND_PARSER_H
