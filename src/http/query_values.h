#pragma once

#include <cstdint>
#include <string_view>

#include "http/context.h"

namespace http {

/// First value of the query key, trimmed of ASCII white space only, as a signed decimal integer; the
/// default otherwise.
int64_t queryInt(const Context& ctx, std::string_view key, int64_t def);

/// First value, trimmed of ASCII white space only and lower-cased: with default false only "1"/"true"
/// are true; with default true only "0"/"false" are false; empty gives the default.
bool queryBool(const Context& ctx, std::string_view key, bool def);

}  // namespace http
