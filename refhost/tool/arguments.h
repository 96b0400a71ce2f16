// Reading a command line's arguments: option names and their values, the cursor each command's
// parser reads with, and the nearest known name for one mistyped.
#ifndef LUMIVANE_REFHOST_TOOL_ARGUMENTS_H
#define LUMIVANE_REFHOST_TOOL_ARGUMENTS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace lumivane_tool {

// An argument split into its option name and the value of "--name=value"; "-y" is read as
// "--overwrite", as ffmpeg users type it.
struct OptionText {
  std::string name;                  // as typed, without any "=value"
  std::optional<std::string> value;  // the "=value" part of "--name=value"
};
OptionText SplitOption(const std::string& argument);

// The known name nearest to given, if it is near enough to be a slip of the keyboard; else empty.
std::string NearestName(std::string_view given, std::span<const std::string> known);
// " (did you mean --overwrite?)" for the nearest known name, or nothing.
std::string Suggestion(std::string_view given, const std::vector<std::string>& known);
// The option names a help text shows ("--overwrite", "-o", ...), in order.
std::vector<std::string> OptionsIn(std::string_view help);

// One command's options, read off the argument list.
class Parser {
 public:
  Parser(std::span<const std::string> arguments, CommandKind command)
      : arguments_(arguments), command_(command) {}

  // The next option's value: the text after '=' or the following argument.
  std::optional<std::string> TakeValue(std::string_view option,
                                       const std::optional<std::string>& inline_value) {
    if (inline_value) return inline_value;
    if (next_ >= arguments_.size()) {
      Fail(std::string(option) + " needs a value");
      return std::nullopt;
    }
    if (value_positions_ != nullptr) (*value_positions_)[next_] = true;
    return arguments_[next_++];
  }
  // Marks the arguments taken as option values (for farm, which passes render's options on).
  void RecordValuePositions(std::vector<bool>* positions) {
    value_positions_ = positions;
    if (positions != nullptr) positions->assign(arguments_.size(), false);
  }

  void Fail(std::string message) {
    if (!error_) error_ = UsageError{std::move(message), command_};
  }
  bool failed() const { return error_.has_value(); }
  const UsageError& error() const { return *error_; }

  bool AtEnd() const { return next_ >= arguments_.size(); }
  const std::string& Next() { return arguments_[next_++]; }

 private:
  std::span<const std::string> arguments_;
  size_t next_ = 0;
  CommandKind command_;
  std::optional<UsageError> error_;
  std::vector<bool>* value_positions_ = nullptr;
};

}  // namespace lumivane_tool

#endif  // LUMIVANE_REFHOST_TOOL_ARGUMENTS_H
