// The command line's first words and the small commands' options; see command_parser.h.
#include "command_parser.h"

#include "arguments.h"
#include "farm.h"
#include "help.h"
#include "render_arguments.h"

namespace lumivane_tool {
namespace {

using transition::kMaxThreads;
using transition::Lower;

constexpr std::string_view kCommandList = "render, timing, demo, info or farm";

// The candidates for suggestions. "help" is among them although kCommandList, the text shown in
// messages, leaves it out.
std::vector<std::string> CommandNames() {
  return {"render", "timing", "demo", "info", "farm", "help"};
}

// Reads demo's options until the list ends or the parser has failed. A missing value makes
// TakeValue record the error and return nothing, so the branch is skipped and the loop condition
// ends the parse. A help option turns the whole command into help for demo and leaves the rest
// unread.
void ParseDemo(Parser& parser, Options& options) {
  DemoOptions& demo = options.demo;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kDemo;
      return;
    }
    // Refused before the flags are acted on, so "--overwrite=no" is an error and does not switch
    // overwriting on.
    if ((name == "--overwrite" || name == "--quiet" || name == "-q") && inline_value) {
      return parser.Fail(name + " takes no value");
    }
    if (name == "--out") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a folder name");
        demo.folder = *v;
      }
    } else if (name == "--overwrite") {
      demo.overwrite = true;
    } else if (name == "-q" || name == "--quiet") {
      demo.quiet = true;
    } else if (name == "--threads") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        const auto threads = ParseInteger(*v);
        // The range is checked on the wide integer, before the narrowing to int below.
        if (!threads || *threads < 0 || *threads > kMaxThreads) {
          return parser.Fail("--threads takes a number from 0 (every core) to " +
                             std::to_string(kMaxThreads));
        }
        demo.threads = int(*threads);
      }
    } else if (name == "--module") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        // Replaces a module named before the command: for demo the last one given counts, where
        // ParseInfo refuses a second.
        options.module = *v;
      }
    } else if (!name.empty() && name[0] == '-') {
      // options.command is still demo here, set by ParseCommandLine before this call, so the
      // suggestions come from demo's own help text.
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      return parser.Fail("unexpected argument '" + name + "'");
    }
  }
}

// The module may come as --module or as a bare word, but once in all. One given before the command
// name counts too, because it is already in options.module: "--module a info b" is refused.
void ParseInfo(Parser& parser, Options& options) {
  bool positional_seen = false;
  while (!parser.AtEnd() && !parser.failed()) {
    const std::string& argument = parser.Next();
    const auto [name, inline_value] = SplitOption(argument);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      options.help_for = CommandKind::kInfo;
      return;
    }
    if (name == "--module") {
      if (auto v = parser.TakeValue(name, inline_value)) {
        if (v->empty()) return parser.Fail(name + " needs a file name");
        if (options.module) return parser.Fail("give the module once");
        options.module = *v;
      }
    } else if (!name.empty() && name[0] == '-') {
      return parser.Fail("unknown option " + name +
                         Suggestion(name, OptionsIn(CommandHelp(options.command))));
    } else {
      if (positional_seen || options.module) return parser.Fail("give the module once");
      positional_seen = true;
      options.module = argument;
    }
  }
}

// Names match exactly, case included. "help" is not mapped because ParseCommandLine handles that
// word before it looks for a command.
std::optional<CommandKind> CommandByName(std::string_view name) {
  if (name == "render") return CommandKind::kRender;
  if (name == "demo") return CommandKind::kDemo;
  if (name == "info") return CommandKind::kInfo;
  if (name == "timing") return CommandKind::kTiming;
  if (name == "farm") return CommandKind::kFarm;
  return std::nullopt;
}

}  // namespace

// Works in three steps: the options before the command, the command name, then that command's own
// parser on the remaining words. The result is either the filled Options or the first UsageError.
// Its command is empty while no command is known, which makes Run point to the general help.
ParseResult ParseCommandLine(std::span<const std::string> arguments,
                             const PresetReader& read_preset) {
  Options options;
  size_t at = 0;
  // Before the command: help, version, and the module.
  while (at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-') {
    const auto [name, inline_value] = SplitOption(arguments[at]);
    if (name == "-h" || name == "--help") {
      options.command = CommandKind::kHelp;
      return options;
    }
    if (name == "--version" || name == "-V") {
      options.command = CommandKind::kVersion;
      return options;
    }
    if (name != "--module") {
      return UsageError{
          "unknown option " + name + Suggestion(name, {"--help", "--version", "--module"}),
          std::nullopt};
    }
    std::optional<std::string> value = inline_value;
    // Steps onto the value when it is a separate word; the ++at at the end of the loop then passes
    // it. With "--module m info", at goes 0, 1, 2 and stops at "info".
    if (!value && at + 1 < arguments.size()) value = arguments[++at];
    if (!value || value->empty()) return UsageError{"--module needs a file name", std::nullopt};
    options.module = *value;
    ++at;
  }
  if (at >= arguments.size()) {
    return UsageError{"no command given; use " + std::string(kCommandList), std::nullopt};
  }
  const std::string& command_name = arguments[at++];
  if (command_name == "help") {
    options.command = CommandKind::kHelp;
    if (at < arguments.size()) {
      // Without a further word help_for stays empty, and Run prints the general help.
      options.help_for = CommandByName(arguments[at]);
      if (!options.help_for) {
        return UsageError{"no such command '" + arguments[at] + "'" +
                              Suggestion(arguments[at], CommandNames()) + "; use " +
                              std::string(kCommandList),
                          std::nullopt};
      }
    }
    return options;
  }
  const auto command = CommandByName(command_name);
  if (!command) {
    return UsageError{"unknown command '" + command_name + "'" +
                          Suggestion(command_name, CommandNames()) + "; use " +
                          std::string(kCommandList),
                      std::nullopt};
  }
  // Set before the command's parser runs, since the parsers read it to pick the help text for
  // suggestions and may change it to kHelp.
  options.command = *command;
  // Farm reads its words without a Parser, as part of them is a whole render command line.
  if (*command == CommandKind::kFarm) {
    if (auto error = ParseFarmCommand(arguments.subspan(at), options)) return *error;
    return options;
  }
  Parser parser(arguments.subspan(at), *command);
  switch (*command) {
    case CommandKind::kRender:
    case CommandKind::kTiming:
      ParseRender(parser, options, read_preset);
      break;
    case CommandKind::kDemo:
      ParseDemo(parser, options);
      break;
    case CommandKind::kInfo:
      ParseInfo(parser, options);
      break;
    // Not reached by the commands CommandByName can return: farm has returned above and the others
    // have their cases.
    default:
      break;
  }
  // Parser keeps the first failure, so a later one cannot hide the cause.
  if (parser.failed()) return parser.error();
  return options;
}

}  // namespace lumivane_tool
