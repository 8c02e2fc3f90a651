/*
 * Sets the cross-origin headers before the rest of the chain runs, so answers from later guards
 * carry them too. The settings are worked out once, when the handler is built, and shared
 * read-only by its copies. An origin that is not listed gets no Allow-Origin header, but its
 * request still runs: the browser does the blocking.
 */
#include "middleware/cors.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace middleware {

namespace {

struct CORSSettings {
  bool allowAll = false;
  std::vector<std::string> origins;
  std::string methods;
  std::string headers;
  std::string maxAge;
};

void setOrRemove(http::Context& ctx, std::string_view name, const std::string& value) {
  if (value.empty())
    ctx.removeHeader(name);
  else
    ctx.setHeader(name, value);
}

}  // namespace

http::HandlerFunc CORS(const std::vector<std::string>& allowOrigins, const std::vector<std::string>& allowMethods,
                       const std::vector<std::string>& allowHeaders, int64_t maxAge) {
  auto s = std::make_shared<CORSSettings>();
  // An empty list allows every origin, just as "*" anywhere in it does.
  s->allowAll = allowOrigins.empty() || std::ranges::find(allowOrigins, "*") != allowOrigins.end();
  s->origins = allowOrigins;
  s->methods = fmt::format("{}", fmt::join(allowMethods, ", "));
  s->headers = fmt::format("{}", fmt::join(allowHeaders, ", "));
  s->maxAge = std::to_string(maxAge);
  return [s](http::Context& ctx) {
    if (s->allowAll) {
      ctx.setHeader("Access-Control-Allow-Origin", "*");
    } else {
      std::string_view origin = ctx.header("Origin");
      if (!origin.empty() && std::ranges::find(s->origins, origin) != s->origins.end()) {
        ctx.setHeader("Access-Control-Allow-Origin", origin);
        // The answer now differs by origin, so a shared cache must not reuse it for another one.
        ctx.setHeader("Vary", "Origin");
      }
    }
    setOrRemove(ctx, "Access-Control-Allow-Methods", s->methods);
    setOrRemove(ctx, "Access-Control-Allow-Headers", s->headers);
    setOrRemove(ctx, "Access-Control-Max-Age", s->maxAge);
    if (ctx.method() == "OPTIONS") {
      ctx.abort();
      ctx.respond(204, "", "");
      return;
    }
    ctx.next();
  };
}

}  // namespace middleware
