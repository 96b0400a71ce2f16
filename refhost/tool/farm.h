// lumivane farm: rendering a sequence on a cluster. "farm slurm" writes a Slurm array job (one
// task per chunk of frames, each running lumivane render --frames A-B --skip-existing with the
// same options) and a final step that depends on it; "farm assemble" is that final step: it checks
// every frame and builds the contact sheet or the video from them.
#ifndef LUMIVANE_REFHOST_TOOL_FARM_H
#define LUMIVANE_REFHOST_TOOL_FARM_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "farm_settings.h"

namespace lumivane_tool {

struct Options;
struct UsageError;

// Parses what follows "lumivane farm" into options (which may hold a global --module already).
// Returns the error for a bad command line.
std::optional<UsageError> ParseFarmCommand(std::span<const std::string> arguments,
                                           Options& options);

int RunFarm(const Options& options);

// The word as the shell reads it back unchanged: in single quotes, each ' as '\''.
std::string ShellQuote(std::string_view word);

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_FARM_H
