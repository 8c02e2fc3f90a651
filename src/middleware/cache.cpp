/*
 * Answers a cached route from the store. CacheProbe looks the key up without running the handler
 * and leaves a found answer in the context; Cache uses that answer, or asks the store, whose fill
 * callback runs the rest of the chain and keeps a 200. Both must be given the same store, route
 * and key function, or the probe looks for entries that Cache never writes.
 */
#include "middleware/cache.h"

#include <memory>

#include "cache/etag.h"
#include "middleware/compress.h"
#include "pkg/gzip/gzip.h"

namespace middleware {

namespace {

using Answer = std::shared_ptr<const cache::Response>;

// Where the probe leaves the answer it found.
constexpr std::string_view kProbedAnswer = "cache.answer";

std::string fullKey(std::string_view route, std::string_view requestKey) {
  std::string key;
  cache::appendKeyPart(key, route);
  key += requestKey;
  return key;
}

// The kept answer and its tags; the gzip bytes made at fill when there are some.
cache::Response keptAnswer(const http::Context& ctx) {
  // The body is copied, since ctx still has to send its own. The gzip fields stay empty for an
  // answer not worth compressing, which takesGzip reads as "plain only".
  cache::Response kept{std::string(ctx.responseHeader("Content-Type")), ctx.responseBody(),
                       cache::etagOf(ctx.responseBody()), "", ""};
  if (compressible(ctx)) {
    kept.gzipBody = gzip::compress(kept.body);
    kept.gzipEtag = cache::etagOf(kept.gzipBody);
  }
  return kept;
}

bool takesGzip(const http::Context& ctx, const cache::Response& answer) {
  return !answer.gzipBody.empty() && acceptsGzip(ctx);
}

// The gzip bytes have a tag of their own, so a tag names exactly the bytes sent.
void answerGzip(http::Context& ctx, const cache::Response& answer) {
  ctx.respond(200, answer.contentType, answer.gzipBody);
  ctx.setHeader("Content-Encoding", "gzip");
  ctx.setHeader("ETag", answer.gzipEtag);
}

void answerWith(http::Context& ctx, const cache::Response& answer) {
  ctx.abort();  // the handler must not run
  if (takesGzip(ctx, answer)) return answerGzip(ctx, answer);
  ctx.respond(200, answer.contentType, answer.body);
  ctx.setHeader("ETag", answer.etag);
}

}  // namespace

http::HandlerFunc Cache(cache::Store& store, std::string route, CacheKey key) {
  return [&store, route = std::move(route), key = std::move(key)](http::Context& ctx) {
    // The shared pointer keeps the probed answer alive even if the store drops its entry in
    // between, and no second lookup is needed.
    if (const Answer* probed = ctx.get<Answer>(kProbedAnswer)) return answerWith(ctx, **probed);
    std::optional<std::string> requestKey = key(ctx);
    if (!requestKey) return ctx.next();

    // Set when this request ran the handler itself, so ctx already holds the response; while
    // false, the response must be copied in from the answer.
    bool handled = false;
    Answer answer = store.get(fullKey(route, *requestKey), [&]() -> std::optional<cache::Response> {
      handled = true;
      ctx.next();
      // Errors and redirects are not kept, but stay in ctx and go out to this request.
      if (ctx.status() != 200) return std::nullopt;
      return keptAnswer(ctx);
    });
    if (!handled) return answerWith(ctx, *answer);
    if (!answer) return;
    // The handler's plain body is in place already.
    if (takesGzip(ctx, *answer)) return answerGzip(ctx, *answer);
    ctx.setHeader("ETag", answer->etag);
  };
}

http::IoProbe CacheProbe(cache::Store& store, std::string route, CacheKey key) {
  return [&store, route = std::move(route), key = std::move(key)](http::Context& ctx) {
    std::optional<std::string> requestKey = key(ctx);
    if (!requestKey) return false;
    Answer answer = store.peek(fullKey(route, *requestKey));
    if (!answer) return false;
    ctx.set(std::string(kProbedAnswer), std::move(answer));
    return true;
  };
}

}  // namespace middleware
