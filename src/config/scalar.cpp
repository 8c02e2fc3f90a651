/*
 * Trims ASCII white space and reads whole numbers without regard to the locale; trimSpace returns
 * a view into its argument, which must outlive it.
 */
#include "config/scalar.h"

#include <algorithm>
#include <charconv>

namespace config {

namespace {
constexpr std::string_view kSpace = " \t\n\v\f\r";
}

std::string_view trimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  a b " first is 2 and the last kept position 4, so 3 characters remain.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+"; the digit check above already refused "+-".
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not ensure a fit: 9223372036854775808 is one too large and gives nullopt.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace config
