#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/context.h"

namespace http {

/// First value of the query key, trimmed, as a signed decimal integer; the default otherwise.
int64_t queryInt(const Context& ctx, std::string_view key, int64_t def);

/// First value, trimmed and lower-cased: with default false only "1"/"true" are true;
/// with default true only "0"/"false" are false; empty gives the default.
bool queryBool(const Context& ctx, std::string_view key, bool def);

/// Parses a signed decimal integer: optional sign, digits only, within int64.
std::optional<int64_t> parseInt64(std::string_view s);

}  // namespace http
