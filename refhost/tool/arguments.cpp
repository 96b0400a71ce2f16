// Option names, values and suggestions; see arguments.h.
#include "arguments.h"

#include <algorithm>

namespace lumivane_tool {

// Only words that begin with "--" are cut, at the first '=', so "--fps=24" gives "--fps" and "24"
// while "-o=x" stays one name. "--out=" yields an empty value, not a missing one, and callers test
// for that.
OptionText SplitOption(const std::string& argument) {
  if (argument == "-y") return {"--overwrite", std::nullopt};  // as ffmpeg users type it
  if (argument.rfind("--", 0) == 0) {
    const size_t equals = argument.find('=');
    if (equals != argument.npos) return {argument.substr(0, equals), argument.substr(equals + 1)};
  }
  return {argument, std::nullopt};
}

std::string NearestName(std::string_view given, std::span<const std::string> known) {
  // Levenshtein distance over bytes; names are short.
  const auto distance = [](std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      // One row serves the whole table: diagonal keeps the previous row's value at j - 1, which
      // row[j - 1] has already lost.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::string best;
  // The start value is one past the furthest distance accepted: 10 bytes allow max(2, 3) = 3
  // edits, so it begins at 4. On a tie the earlier name stays.
  size_t best_distance = std::max<size_t>(2, given.size() / 3) + 1;
  for (const std::string& name : known) {
    const size_t d = distance(given, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best;
}

std::vector<std::string> OptionsIn(std::string_view help) {
  std::vector<std::string> names;
  for (size_t at = 0; at < help.size(); ++at) {
    const bool starts = help[at] == '-' && (at == 0 || help[at - 1] == ' ' || help[at - 1] == ',' ||
                                            help[at - 1] == '\n' || help[at - 1] == '[');
    if (!starts) continue;
    size_t end = at + 1;
    while (end < help.size() && (help[end] == '-' || (help[end] >= 'a' && help[end] <= 'z') ||
                                 (help[end] >= '0' && help[end] <= '9'))) {
      ++end;
    }
    const std::string_view name = help.substr(at, end - at);
    // A lone "-", a "--" or a negative number in the help text has no lowercase letter and is
    // dropped.
    const bool letters = name.size() >= 2 && name[1] != ' ' &&
                         name.find_first_of("abcdefghijklmnopqrstuvwxyz") != name.npos;
    if (letters && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
    // The loop's own step then skips the character that ended the name; the next start test still
    // looks back at it, so "-o,--output" gives both names.
    at = end;
  }
  return names;
}

std::string Suggestion(std::string_view given, const std::vector<std::string>& known) {
  const std::string nearest = NearestName(given, known);
  return nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
}

}  // namespace lumivane_tool
