// lumivane info: the module's registration data, flags, About text and parameters.
#ifndef LUMIVANE_REFHOST_TOOL_INFO_COMMAND_H
#define LUMIVANE_REFHOST_TOOL_INFO_COMMAND_H

#include "options.h"

namespace lumivane_tool {

int RunInfo(const Options& options);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_INFO_COMMAND_H
