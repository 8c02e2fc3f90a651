#include "handler/street_snap.h"

#include <string>

#include "cache/key.h"
#include "handler/helpers.h"
#include "http/query_values.h"
#include "http/response.h"
#include "pkg/hashid/hashid.h"
#include "pkg/text/space.h"

namespace handler {

namespace {

constexpr int64_t kPageSize = 24;
constexpr int64_t kPreviewImages = 6;

}  // namespace

dto::StreetSnapQuery StreetSnapHandler::parseListQuery(const http::Context& ctx) const {
  dto::StreetSnapQuery q;
  q.Size = kPageSize;
  q.Images = kPreviewImages;
  q.Page = http::queryInt(ctx, "page", 1);
  q.Year = http::queryInt(ctx, "year", 0);
  q.City = ctx.query("city").value_or(std::string());
  q.Sort = ctx.query("sort").value_or("image_count");
  q.Locale = parseLocale(ctx);
  return q;
}

void StreetSnapHandler::List(http::Context& ctx) const {
  dto::StreetSnapQuery q = parseListQuery(ctx);
  q.Normalize();
  auto page = service_->List(ctx.call(), q);
  if (!page) return fail(ctx, page.error());
  response::Page(ctx, 200, page->Items, page->Total, q.Size);
}

void StreetSnapHandler::Detail(http::Context& ctx) const {
  std::string_view id = text::trimSpace(ctx.param("id"));
  if (id.empty()) return response::Error(ctx, 400, "缺少街拍 id");
  auto typed = hashid::DecodeTyped(id);
  if (!typed) return response::Error(ctx, 404, "街拍不存在");
  auto detail = service_->Detail(ctx.call(), std::to_string(typed->ID));
  if (!detail) return fail(ctx, detail.error());
  response::Data(ctx, 200, *detail);
}

std::string StreetSnapHandler::ListKey(const http::Context& ctx) const {
  dto::StreetSnapQuery q = parseListQuery(ctx);
  q.Normalize();
  std::string key;
  for (int64_t n : {q.Page, q.Size, q.Year, q.Images}) cache::appendKeyPart(key, n);
  for (std::string_view text : {q.City, q.Sort}) cache::appendKeyPart(key, text);
  return key;
}

std::optional<std::string> StreetSnapHandler::DetailKey(const http::Context& ctx) const {
  auto typed = hashid::DecodeTyped(text::trimSpace(ctx.param("id")));
  if (!typed) return std::nullopt;
  std::string key;
  cache::appendKeyPart(key, typed->ID);
  return key;
}

std::unique_ptr<StreetSnapHandler> NewStreetSnapHandler(std::shared_ptr<service::StreetSnapService> service) {
  return std::make_unique<StreetSnapHandler>(std::move(service));
}

}  // namespace handler
