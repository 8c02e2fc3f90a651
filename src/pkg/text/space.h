#pragma once

#include <string_view>

/// Two rules for trimming white space, named so that each caller's choice shows: protocol and
/// configuration text and numbers in a query trim ASCII only; ids, words and locales a person may
/// have typed or pasted trim Unicode white space too.
namespace text {

/// s without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
inline std::string_view trimAsciiSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

/// s without leading and trailing Unicode white space (tab to carriage return, blank, U+0085, U+00A0,
/// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace text
