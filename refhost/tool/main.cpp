// lumivane: renders Lumivane transitions between image files through the reference host.
#include <csignal>
#include <string>
#include <vector>

#include "command_parser.h"
#include "commands.h"
#include "options.h"

int main(int argc, char** argv) {
  // A closed pipe on stdout (lumivane info | head) ends writes with an error, not the process.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return lumivane_tool::Run(lumivane_tool::ParseCommandLine(arguments));
}
