/*
 * Turns service errors into HTTP answers and settles the locale of a request for the handlers.
 */
#include "handler/helpers.h"

#include "http/response.h"
#include "service/locale.h"

namespace handler {

void fail(http::Context& ctx, const service::Error& err) {
  // Set before the error is rendered; a value of 0 or less adds no header.
  if (err.RetryAfter > 0) ctx.setHeader("Retry-After", std::to_string(err.RetryAfter));
  response::Error(ctx, err.Status, err.Message);
}

std::string parseLocale(const http::Context& ctx) {
  return std::string(service::localeFrom(ctx.query("locale"), ctx.header("Accept-Language")));
}

}  // namespace handler
