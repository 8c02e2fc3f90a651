#include "handler/article.h"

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

dto::ArticleQuery ArticleHandler::parseListQuery(const http::Context& ctx) const {
  dto::ArticleQuery q;
  q.Size = kPageSize;
  q.Images = kPreviewImages;
  q.Page = http::queryInt(ctx, "page", 1);
  q.Collection = ctx.query("collection").value_or(std::string());
  q.Season = ctx.query("season").value_or(std::string());
  q.Year = http::queryInt(ctx, "year", 0);
  q.Sort = ctx.query("sort").value_or("newest");
  q.Locale = parseLocale(ctx);
  // A brand id that does not read back is ignored: the list is then not filtered by brand.
  if (auto brand = ctx.query("brand_id")) {
    std::string_view id = text::trimSpace(*brand);
    if (!id.empty())
      if (auto decoded = hashid::Decode(id)) q.BrandIDs.push_back(*decoded);
  }
  return q;
}

void ArticleHandler::respondRunways(http::Context& ctx, dto::ArticleQuery q) const {
  q.Normalize();
  auto page = service_->List(ctx.call(), q);
  if (!page) return fail(ctx, page.error());
  response::Page(ctx, 200, page->Items, page->Total, q.Size);
}

void ArticleHandler::List(http::Context& ctx) const { respondRunways(ctx, parseListQuery(ctx)); }

void ArticleHandler::Detail(http::Context& ctx) const {
  std::string_view id = text::trimSpace(ctx.param("id"));
  if (id.empty()) return response::Error(ctx, 400, "缺少文章 id");
  auto typed = hashid::DecodeTyped(id);
  if (!typed) return response::Error(ctx, 404, "文章不存在");
  auto detail = service_->Detail(ctx.call(), std::to_string(typed->ID), parseLocale(ctx));
  if (!detail) return fail(ctx, detail.error());
  response::Data(ctx, 200, *detail);
}

std::string ArticleHandler::ListKey(const http::Context& ctx) const {
  dto::ArticleQuery q = parseListQuery(ctx);
  q.Normalize();
  std::string key;
  for (int64_t n : {q.Page, q.Size, q.Year, q.Images}) cache::appendKeyPart(key, n);
  for (std::string_view text : {q.Collection, q.Season, q.Sort, q.Locale}) cache::appendKeyPart(key, text);
  for (uint32_t brand : q.BrandIDs) cache::appendKeyPart(key, brand);
  return key;
}

std::optional<std::string> ArticleHandler::DetailKey(const http::Context& ctx) const {
  auto typed = hashid::DecodeTyped(text::trimSpace(ctx.param("id")));
  if (!typed) return std::nullopt;
  std::string key;
  cache::appendKeyPart(key, typed->ID);
  cache::appendKeyPart(key, parseLocale(ctx));
  return key;
}

std::unique_ptr<ArticleHandler> NewArticleHandler(std::shared_ptr<service::ArticleService> service) {
  return std::make_unique<ArticleHandler>(std::move(service));
}

}  // namespace handler
