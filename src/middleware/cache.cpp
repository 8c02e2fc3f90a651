#include "middleware/cache.h"

namespace middleware {

http::HandlerFunc Cache(cache::Store& store, std::string route, CacheKey key) {
  return [&store, route = std::move(route), key = std::move(key)](http::Context& ctx) {
    std::optional<std::string> requestKey = key(ctx);
    if (!requestKey) return ctx.next();
    std::string fullKey;
    cache::appendKeyPart(fullKey, route);
    fullKey += *requestKey;

    bool handled = false;
    auto answer = store.get(fullKey, [&]() -> std::optional<cache::Response> {
      handled = true;
      ctx.next();
      if (ctx.status() != 200) return std::nullopt;
      return cache::Response{std::string(ctx.responseHeader("Content-Type")), ctx.responseBody()};
    });
    if (handled) return;
    // Someone else's answer: the handler must not run for this request.
    ctx.abort();
    ctx.respond(200, answer->contentType, answer->body);
  };
}

}  // namespace middleware
