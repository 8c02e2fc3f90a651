/*
 * Checks the sign and digits by hand, then leaves the conversion and the range check to
 * from_chars.
 */
#include "pkg/text/decimal.h"

#include <algorithm>
#include <charconv>

namespace text {

std::optional<int64_t> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+"; the digit check above already refused "+-".
  if (s.front() == '+') s.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone do not prove the range: 9223372036854775808 passes the check above and is refused
  // here through ec.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace text
