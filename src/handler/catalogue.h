#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dto/paged.h"
#include "handler/helpers.h"
#include "http/context.h"
#include "http/response.h"
#include "service/error.h"

/// The list and detail flow of the catalogue routes.
namespace handler {

/// {"data": [...], "last_page": n} of a page of `size` rows, or the service's error.
template <class T>
void respondPage(http::Context& ctx, const std::expected<dto::Paged<T>, service::Error>& page, int64_t size) {
  if (!page) return fail(ctx, page.error());
  response::Page(ctx, 200, page->Items, page->Total, size);
}

/// {"data": record}, or the service's error.
template <class T>
void respondData(http::Context& ctx, const std::expected<T, service::Error>& record) {
  if (!record) return fail(ctx, record.error());
  response::Data(ctx, 200, *record);
}

/// The row id that a detail route's ":id" names, as decimal text; any type letter is accepted.
/// Answers 400 `missing` when the segment is blank and 404 `unknown` when it does not decode.
std::optional<std::string> detailRowID(http::Context& ctx, std::string_view missing,
                                       std::string_view unknown);

/// The row id that ":id" names, for the cache key of a detail; nullopt when it names none.
std::optional<uint32_t> detailKeyID(const http::Context& ctx);

}  // namespace handler
