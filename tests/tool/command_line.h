// Parsing a tool command line written as one string, words split at spaces.
#ifndef LUMIVANE_TESTS_TOOL_COMMAND_LINE_H
#define LUMIVANE_TESTS_TOOL_COMMAND_LINE_H

#include <sstream>
#include <string>
#include <vector>

#include "command_parser.h"
#include "options.h"

inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

inline lumivane_tool::ParseResult Parse(const std::string& line) {
  return lumivane_tool::ParseCommandLine(Split(line));
}

#endif  // LUMIVANE_TESTS_TOOL_COMMAND_LINE_H
