#include "middleware/conditional.h"

#include <string>

#include "cache/etag.h"
#include "http/query_values.h"
#include "http/signed_in.h"
#include "middleware/vary.h"
#include "pkg/text/ascii.h"

namespace middleware {

namespace {

// Every If-None-Match line counts: a list may be split over several.
bool noneMatchHits(const http::Context& ctx, std::string_view etag) {
  for (const auto& [name, value] : ctx.requestHeaders())
    if (text::equalsIgnoreCase(name, "If-None-Match") && cache::noneMatchHits(value, etag)) return true;
  return false;
}

std::string freshness(bool isPrivate, int64_t maxAge) {
  std::string reuse = maxAge > 0 ? "max-age=" + std::to_string(maxAge) : "no-cache";
  return isPrivate ? "private, " + reuse : maxAge > 0 ? "public, " + reuse : reuse;
}

}  // namespace

http::HandlerFunc Conditional(int64_t maxAge, AnswerDependsOn dependsOn) {
  std::string publicControl = freshness(false, maxAge);
  std::string privateControl = freshness(true, maxAge);
  std::string publicVary = dependsOn.locale ? "Accept-Language" : "";
  std::string privateVary = dependsOn.locale ? "Accept-Language, Authorization" : "Authorization";
  return [=](http::Context& ctx) {
    ctx.next();
    if (ctx.status() != 200) return;
    // Read exactly as the first-page rule reads it, so a page it let through unsigned stays public.
    const bool isPrivate = dependsOn.laterPages && http::queryInt(ctx, "page", 1) > 1;
    std::string etag(ctx.responseHeader("ETag"));
    if (etag.empty()) {
      etag = cache::etagOf(ctx.responseBody());
      ctx.setHeader("ETag", etag);
    }
    ctx.setHeader("Cache-Control", isPrivate ? privateControl : publicControl);
    if (const std::string& vary = isPrivate ? privateVary : publicVary; !vary.empty()) addVary(ctx, vary);
    if (!noneMatchHits(ctx, etag)) return;
    ctx.setStatus(304);
    ctx.responseBody().clear();
    // Metadata of a body that is not sent; the cache keeps the coding of the copy it has.
    ctx.removeHeader("Content-Type");
    ctx.removeHeader("Content-Encoding");
  };
}

http::HandlerFunc PrivateAnswers() {
  return [](http::Context& ctx) {
    ctx.next();
    if (ctx.status() < 200 || ctx.status() >= 300) return;
    ctx.setHeader("Cache-Control", "private, no-store");
    // The guard stored a user: the answer is that user's, chosen by the token.
    if (ctx.get<uint32_t>(http::kUserIDKey)) addVary(ctx, "Authorization");
  };
}

}  // namespace middleware
