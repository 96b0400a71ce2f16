// The lumivane tool's usage texts: the general one and each command's.
#ifndef LUMIVANE_REFHOST_TOOL_HELP_H
#define LUMIVANE_REFHOST_TOOL_HELP_H

#include <string>

#include "options.h"

namespace lumivane_tool {

std::string GeneralHelp();
std::string CommandHelp(CommandKind command);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_HELP_H
