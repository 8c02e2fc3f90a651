#pragma once

#include <string>

#include "http/context.h"
#include "service/error.h"

namespace handler {

/// Renders a service error with its status and message, and Retry-After when the error gives one.
void fail(http::Context& ctx, const service::Error& err);

/// "cn" or "en" from the locale parameter, else Accept-Language.
std::string parseLocale(const http::Context& ctx);

}  // namespace handler
