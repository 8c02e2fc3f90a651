#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/context.h"
#include "service/error.h"

namespace handler {

/// Renders a service error with its status and message, and Retry-After when the error gives one.
void fail(http::Context& ctx, const service::Error& err);

/// First value of the query key, trimmed of ASCII white space only, as a signed decimal integer; the
/// default otherwise.
int64_t queryInt(const http::Context& ctx, std::string_view key, int64_t def);

/// First value, trimmed of ASCII white space only and lower-cased: with default false only "1"/"true"
/// are true; with default true only "0"/"false" are false; empty gives the default.
bool queryBool(const http::Context& ctx, std::string_view key, bool def);

/// "cn" or "en" from the locale parameter, else Accept-Language.
std::string parseLocale(const http::Context& ctx);

}  // namespace handler
