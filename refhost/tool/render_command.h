// lumivane render and lumivane demo: stills and sequences of pictures on the transition library
// (clips and videos go on to video_render.h).
#ifndef LUMIVANE_REFHOST_TOOL_RENDER_COMMAND_H
#define LUMIVANE_REFHOST_TOOL_RENDER_COMMAND_H

#include "options.h"

namespace lumivane_tool {

// Each returns the exit code; errors are thrown (ToolError, transition::Error) for Run to report.
int RunRender(const Options& options);
int RunDemo(const Options& options);

// Everything render checks before its first frame, without rendering: the outputs, the options
// against the module, and every input file read (clips probed). For farm, whose tasks would
// each fail on what this refuses.
void CheckRenderCommand(const Options& options);

// --save-preset as render does it: every option checked against the module, then the preset
// written. For commands that take render's options.
void SaveCheckedPreset(const Options& options);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_RENDER_COMMAND_H
