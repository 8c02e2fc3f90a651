/*
 * Turns the ":id" segment of a detail route into a row id, once for the answer and once for the
 * cache key. Both functions must trim and decode alike, or a cached answer could belong to another
 * row than the one requested.
 */
#include "handler/catalogue.h"

#include "pkg/hashid/hashid.h"
#include "pkg/text/space.h"

namespace handler {

std::optional<std::string> detailRowID(http::Context& ctx, std::string_view missing,
                                       std::string_view unknown) {
  std::string_view id = text::trimUnicodeSpace(ctx.param("id"));
  if (id.empty()) {
    response::Error(ctx, 400, missing);
    return std::nullopt;
  }
  // The type letter in the decoded result is not compared with the route; only the row id is used.
  auto typed = hashid::DecodeTyped(id);
  if (!typed) {
    response::Error(ctx, 404, unknown);
    return std::nullopt;
  }
  return std::to_string(typed->ID);
}

std::optional<uint32_t> detailKeyID(const http::Context& ctx) {
  auto typed = hashid::DecodeTyped(text::trimUnicodeSpace(ctx.param("id")));
  if (!typed) return std::nullopt;
  return typed->ID;
}

}  // namespace handler
