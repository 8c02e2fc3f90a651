#include "middleware/ssg_token.h"

#include <openssl/crypto.h>

#include "http/response.h"

namespace middleware {

http::HandlerFunc SSGToken(std::string token) {
  if (token.empty()) return [](http::Context&) {};
  return [token = std::move(token)](http::Context& ctx) {
    const std::optional<std::string> param = ctx.query("token");
    const std::string_view presented =
        param && !param->empty() ? std::string_view(*param) : ctx.header("X-SSG-Token");
    // Constant time over the bytes: the time taken does not tell where the first difference lies.
    if (presented.size() == token.size() && CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0)
      return;
    response::AbortError(ctx, 401, "invalid or missing ssg token");
  };
}

}  // namespace middleware
