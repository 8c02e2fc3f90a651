#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace config {

/// The text without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view text);

/// A signed decimal whole number: optional "+" or "-", then digits only, within the 64-bit range.
std::optional<int64_t> parseDecimal(std::string_view text);

}  // namespace config
