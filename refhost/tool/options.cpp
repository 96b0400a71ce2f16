// The command line's records: command names and numbered output patterns; see options.h.
#include "options.h"

namespace lumivane_tool {

// Turns a command kind into the word the user types, and an output pattern into frame file names
// and back. Parse splits the pattern at its single conversion into a literal prefix, a literal
// suffix, a width and a padding flag, or returns a message saying what is wrong. Format joins
// those parts around a number, and NumberOf undoes it, calling Format again to confirm the match.
std::string_view CommandName(CommandKind command) {
  switch (command) {
    case CommandKind::kRender:
      return "render";
    case CommandKind::kDemo:
      return "demo";
    case CommandKind::kInfo:
      return "info";
    case CommandKind::kTiming:
      return "timing";
    case CommandKind::kFarm:
      return "farm";
    case CommandKind::kVersion:
      return "--version";
    case CommandKind::kHelp:
      break;
  }
  return "help";
}

// ---- Frame patterns
// ------------------------------------------------------------------------------

std::variant<FramePattern, std::string> FramePattern::Parse(std::string_view pattern) {
  FramePattern parsed;
  int conversions = 0;
  // Literal text goes to the prefix until the conversion is read, then this pointer moves to the
  // suffix: shot_%04d.png gives shot_ and .png.
  std::string* literal = &parsed.prefix_;
  const std::string problem = "output pattern '" + std::string(pattern) + "': ";
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      literal->push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      literal->push_back('%');
      ++i;
      continue;
    }
    // A conversion: %d, %Nd or %0Nd.
    size_t j = i + 1;
    bool zero_pad = false;
    if (j < pattern.size() && pattern[j] == '0') {
      zero_pad = true;
      ++j;
    }
    int width = 0;
    int digits = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      // Only two digits are allowed; counting the rest keeps a long run from overflowing.
      if (digits < 2) width = width * 10 + (pattern[j] - '0');
      ++digits;
      ++j;
    }
    if (j >= pattern.size() || pattern[j] != 'd') {
      // The length may reach past the end when the pattern stops inside the conversion; substr
      // cuts it there, so a trailing % is quoted alone.
      const std::string_view conversion = pattern.substr(i, j + 1 - i);
      return problem + "'" + std::string(conversion) +
             "' is not a frame number conversion; use %d, %4d or %04d (and %% for a percent "
             "sign)";
    }
    if (digits > 2) {
      return problem + "the frame number's width '" + std::string(pattern.substr(i, j + 1 - i)) +
             "' has more than two digits";
    }
    if (++conversions > 1) return problem + "it has more than one frame number conversion";
    parsed.zero_pad_ = zero_pad;
    parsed.width_ = width;
    literal = &parsed.suffix_;
    i = j;
  }
  if (conversions == 0) return problem + "it needs a frame number conversion such as %04d";
  if (parsed.suffix_.find('/') != std::string::npos) {
    return problem + "the frame number must be in the file name, not in a folder name";
  }
  return parsed;
}

std::optional<int64_t> FramePattern::NumberOf(std::string_view name) const {
  // The length test comes first because prefix and suffix could otherwise share characters: for
  // a%da the name a starts and ends rightly but has no room for a number.
  if (name.size() < prefix_.size() + suffix_.size() || !name.starts_with(prefix_) ||
      !name.ends_with(suffix_)) {
    return std::nullopt;
  }
  std::string_view digits =
      name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
  while (!zero_pad_ && !digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  const std::optional<int64_t> number = ParseInteger(digits);
  // Formatting the number again refuses other spellings of it: with %04d, 00007 reads as 7 but is
  // written 0007, so it is not a frame name.
  if (!number || *number < 0 || Format(*number) != name) return std::nullopt;
  return number;
}

std::string FramePattern::Format(int64_t frame_number) const {
  std::string digits = std::to_string(frame_number);
  // The width is a minimum: with %04d, 7 becomes 0007 and 12345 keeps its five digits.
  if (digits.size() < size_t(width_)) {
    digits.insert(0, size_t(width_) - digits.size(), zero_pad_ ? '0' : ' ');
  }
  return prefix_ + digits + suffix_;
}

}  // namespace lumivane_tool
