#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

/// What "+" stands for: a space in a query component, itself in a path.
enum class Plus { kLiteral, kSpace };

/// s with each "%XX" (hex digits of either case) replaced by its byte; nullopt when a "%" is not
/// followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, Plus plus);

}  // namespace text
