#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

/// A signed decimal whole number: optional "+" or "-", then digits only (no space), within int64.
std::optional<int64_t> parseDecimal(std::string_view s);

}  // namespace text
