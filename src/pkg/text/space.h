#pragma once

#include <string_view>

namespace text {

/// s without leading and trailing Unicode white space (tab to carriage return, blank, U+0085, U+00A0,
/// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

}  // namespace text
