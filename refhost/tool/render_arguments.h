// render's and timing's options, read off their arguments: layers, sliders, sequence, look,
// rendering, outputs and clips, and the checks that need several of them together.
#ifndef LUMIVANE_REFHOST_TOOL_RENDER_ARGUMENTS_H
#define LUMIVANE_REFHOST_TOOL_RENDER_ARGUMENTS_H

#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "options.h"

namespace lumivane_tool {

// Reads render's (or timing's, by options.command) options into options.
void ParseRender(Parser& parser, Options& options, const PresetReader& read_preset);

// render's options alone, as they follow "lumivane render"; value_positions, when given, marks
// the arguments taken as option values. For farm, which hands them on to its tasks.
ParseResult ParseRenderArguments(std::span<const std::string> arguments,
                                 std::vector<bool>* value_positions);

// What `timing` needs of its options beyond render's parsing; empty when they are fine.
std::string CheckTimingOptions(const RenderOptions& render);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_RENDER_ARGUMENTS_H
