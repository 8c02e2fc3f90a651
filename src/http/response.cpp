/*
 * Renders error messages as JSON and hands each finished body to the context.
 */
#include "http/response.h"

namespace response {

using namespace json::literals;

int64_t LastPage(int64_t total, int64_t size) {
  if (size <= 0) return 1;
  // Rounds up without adding to total first, which could overflow: 41 by 20 gives 2 + 1 = 3.
  int64_t pages = total / size + (total % size != 0 ? 1 : 0);
  return pages < 1 ? 1 : pages;
}

void writeJSON(http::Context& ctx, int status, std::string body) {
  ctx.respond(status, kJSONContentType, std::move(body));
}

void Error(http::Context& ctx, int status, std::string_view message) {
  json::Writer w(ctx.takeBodyRoom());
  w.beginObject();
  w.key("error"_key);
  w.string(message);
  w.endObject();
  writeJSON(ctx, status, w.take());
}

void AbortError(http::Context& ctx, int status, std::string_view message) {
  ctx.abort();
  Error(ctx, status, message);
}

}  // namespace response
