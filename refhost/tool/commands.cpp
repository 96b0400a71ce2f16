// The lumivane tool's dispatch: runs the parsed command line and reports every error.
#include "commands.h"

#include <cstdio>
#include <iostream>
#include <new>

#include "farm.h"
#include "help.h"
#include "info_command.h"
#include "render_command.h"
#include "timing_map.h"
#include "tool_support.h"
#include "transition/transition.h"

#ifndef LUMIVANE_TOOL_VERSION
// Used when the build does not define a version of its own.
#define LUMIVANE_TOOL_VERSION "unknown"
#endif

namespace lumivane_tool {

// ---- dispatch ----------------------------------------------------------------------------------

int Run(const ParseResult& parsed) {
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "lumivane: %s\n", usage->message.c_str());
    // An error found before the command was known has no command, and gets the general hint.
    if (usage->command) {
      std::fprintf(stderr, "Try 'lumivane %s --help'.\n",
                   std::string(CommandName(*usage->command)).c_str());
    } else {
      std::fprintf(stderr, "Try 'lumivane --help'.\n");
    }
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  try {
    // Each command returns its own exit code. The switch has no default, so a kind without a case
    // would leave the try block and end in kExitFailure.
    switch (options.command) {
      case CommandKind::kHelp:
        std::cout << (options.help_for ? CommandHelp(*options.help_for) : GeneralHelp());
        return kExitOk;
      case CommandKind::kVersion:
        std::cout << "lumivane " << LUMIVANE_TOOL_VERSION << "\n";
        return kExitOk;
      case CommandKind::kRender:
        return RunRender(options);
      case CommandKind::kDemo:
        return RunDemo(options);
      case CommandKind::kInfo:
        return RunInfo(options);
      case CommandKind::kTiming:
        return RunTiming(options);
      case CommandKind::kFarm:
        return RunFarm(options);
    }
  } catch (const ToolError& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
    // The hint is for wrong usage alone; a failure while working would not be helped by reading
    // the options.
    if (error.exit_code() == kExitUsage && options.command != CommandKind::kHelp) {
      std::fprintf(stderr, "Try 'lumivane %s --help'.\n",
                   std::string(CommandName(options.command)).c_str());
    }
    return error.exit_code();
  } catch (const transition::Error& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
    // A transition::Error carries no exit code that is read here; ExitCodeFor chooses it, and the
    // same choice decides on the hint.
    if (ExitCodeFor(error) == kExitUsage) {
      std::fprintf(stderr, "Try 'lumivane %s --help'.\n",
                   std::string(CommandName(options.command)).c_str());
    }
    return ExitCodeFor(error);
  } catch (const refhost::HostError& error) {
    // From here down the handlers only print, and control falls through to the kExitFailure at the
    // end.
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  } catch (const imaging::ImageError& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would catch bad_alloc as well and print
    // the library's own wording.
    std::fprintf(stderr, "lumivane: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumivane: %s\n", error.what());
  }
  return kExitFailure;
}

}  // namespace lumivane_tool
