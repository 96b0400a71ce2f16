// Numbers and names as every front end reads them from text.
#ifndef LUMIVANE_REFHOST_TRANSITION_TEXT_H
#define LUMIVANE_REFHOST_TRANSITION_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace transition {

// The whole text as a number, a leading '+' allowed; a double must be finite.
std::optional<double> ParseNumber(std::string_view text);
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<uint64_t> ParseUnsigned(std::string_view text);

// ASCII letters in lower case; other bytes unchanged.
std::string Lower(std::string_view text);

}  // namespace transition

#endif  // LUMIVANE_REFHOST_TRANSITION_TEXT_H
