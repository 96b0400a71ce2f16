// Numbers and names from text; see text.h.
#include "transition/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace transition {
namespace {

// std::from_chars accepts a leading minus but no plus, so one plus is dropped first; a second
// stays and fails the parse.
std::string_view WithoutPlus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

template <typename Number>
std::optional<Number> ParseWhole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows in error, trailing characters only in end: "12px" yields 12 with end at the p,
  // and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  const std::optional<double> value = ParseWhole<double>(WithoutPlus(text));
  // from_chars reads "inf" and "nan" as valid doubles, so they are turned away here.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  return ParseWhole<int64_t>(WithoutPlus(text));
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  text = WithoutPlus(text);
  if (!text.empty() && text.front() == '-') return std::nullopt;
  return ParseWhole<uint64_t>(text);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Comparing against the ASCII range, unlike std::tolower, keeps the result independent of the
    // locale.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace transition
