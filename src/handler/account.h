#pragma once

#include <cstdint>
#include <optional>

#include "dto/paged.h"
#include "handler/helpers.h"
#include "http/context.h"
#include "http/response.h"

/// Pieces shared by the handlers of the signed-in user's routes.
namespace handler {

/// Rows per page of the per-user lists when "per_page" is absent or out of range.
inline constexpr int64_t kDefaultPerPage = 24;

/// "page" and "per_page" of the per-user lists.
struct Paging {
  int64_t Page = 1;
  int64_t PerPage = kDefaultPerPage;
};

/// Raw values (absent: page 1, per_page 24), untrimmed decimal; a page below 1 is 1 and a per_page
/// outside 1 to 100 is 24.
Paging pagingFrom(const http::Context& ctx);

/// The id the auth guard stored; without one, answers 401 "unauthorized" and gives nullopt.
std::optional<uint32_t> signedInUser(http::Context& ctx);

/// 400 {"error": "invalid request"}: a body that does not decode.
void invalidRequest(http::Context& ctx);

/// {"data": {"ok": true}}
void renderOK(http::Context& ctx);

/// {"data": {"items": [...], "last_page": L, "total": N}}; the keys in ascending order.
template <class T>
void renderUserPage(http::Context& ctx, const dto::Paged<T>& page, int64_t perPage) {
  using namespace json::literals;
  json::Writer w;
  w.beginObject();
  w.key("data"_key);
  w.beginObject();
  w.key("items"_key);
  writeJson(w, page.Items);
  w.key("last_page"_key);
  w.integer(response::LastPage(page.Total, perPage));
  w.key("total"_key);
  w.integer(page.Total);
  w.endObject();
  w.endObject();
  response::writeJSON(ctx, 200, w.take());
}

/// GET of a per-user list (favorites, history): the signed-in user's page.
template <class Service>
void listOwn(http::Context& ctx, const Service& service) {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  Paging paging = pagingFrom(ctx);
  auto page = service.ListPaged(ctx.call(), *userID, paging.Page, paging.PerPage);
  if (!page) return fail(ctx, page.error());
  renderUserPage(ctx, *page, paging.PerPage);
}

/// DELETE of one target of a per-user list, by the "target_uid" parameter.
template <class Service>
void removeOwn(http::Context& ctx, const Service& service) {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  if (auto done = service.Remove(ctx.call(), *userID, ctx.param("target_uid")); !done)
    return fail(ctx, done.error());
  renderOK(ctx);
}

}  // namespace handler
