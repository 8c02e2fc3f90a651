/*
 * Answers list and detail requests for street snaps: the request is turned into a query or an id,
 * the service is asked, and shared helpers write the result. List and ListKey both go through
 * parseListQuery, so a new filter must be read there and be part of fields(), or two different
 * lists would share one cache key.
 */
#include "handler/street_snap.h"

#include <string>

#include "cache/key.h"
#include "handler/catalogue.h"
#include "http/query_values.h"

namespace handler {

dto::StreetSnapQuery StreetSnapHandler::parseListQuery(const http::Context& ctx) const {
  dto::StreetSnapQuery q;  // page size and preview count stay at the record's defaults
  q.Page = http::queryInt(ctx, "page", 1);
  q.Year = http::queryInt(ctx, "year", 0);
  q.City = ctx.query("city").value_or(std::string());
  // The default stands in only for an absent key; a sort that is present goes to Normalize() as
  // sent.
  q.Sort = ctx.query("sort").value_or("image_count");
  q.Locale = parseLocale(ctx);
  q.Normalize();
  return q;
}

void StreetSnapHandler::List(http::Context& ctx) const {
  const dto::StreetSnapQuery q = parseListQuery(ctx);
  respondPage(ctx, service_->List(ctx.call(), q), q.Size);
}

void StreetSnapHandler::Detail(http::Context& ctx) const {
  auto id = detailRowID(ctx, "缺少街拍 id", "街拍不存在");
  if (!id) return;
  respondData(ctx, service_->Detail(ctx.call(), *id));
}

std::string StreetSnapHandler::ListKey(const http::Context& ctx) const {
  return cache::keyOf(parseListQuery(ctx).fields());
}

std::optional<std::string> StreetSnapHandler::DetailKey(const http::Context& ctx) const {
  auto id = detailKeyID(ctx);
  if (!id) return std::nullopt;
  return cache::keyOf(std::tuple{*id});
}

std::unique_ptr<StreetSnapHandler> NewStreetSnapHandler(std::shared_ptr<service::StreetSnapService> service) {
  return std::make_unique<StreetSnapHandler>(std::move(service));
}

}  // namespace handler
