/*
 * Compares the token a request presents with the configured one in constant time, then passes the
 * request on or ends it with 401.
 */
#include "middleware/ssg_token.h"

#include "http/response.h"
#include "pkg/digest/digest.h"

namespace middleware {

http::HandlerFunc SSGToken(std::string token) {
  if (token.empty()) return [](http::Context& ctx) { ctx.next(); };
  return [token = std::move(token)](http::Context& ctx) {
    const std::optional<std::string> param = ctx.query("token");
    // May point into param's string, so param must outlive the comparison.
    const std::string_view presented =
        param && !param->empty() ? std::string_view(*param) : ctx.header("X-SSG-Token");
    if (!digest::equalConstantTime(presented, token))
      return response::AbortError(ctx, 401, "invalid or missing ssg token");
    ctx.next();
  };
}

}  // namespace middleware
