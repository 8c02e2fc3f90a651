/*
 * Answers the runway-look list and detail routes and derives the cache keys of the same requests.
 * A list request becomes one normalised query, which either goes to the service or is flattened
 * into the key. A detail request takes its row id from the path; the answering side sends the
 * error for a bad id, while the key side stays silent and gives nullopt.
 */
#include "handler/article.h"

#include <string>

#include "cache/key.h"
#include "handler/catalogue.h"
#include "http/query_values.h"
#include "pkg/hashid/hashid.h"
#include "pkg/text/space.h"

namespace handler {

dto::ArticleQuery ArticleHandler::parseListQuery(const http::Context& ctx) const {
  dto::ArticleQuery q;  // page size and preview count stay at the record's defaults
  q.Page = http::queryInt(ctx, "page", 1);
  q.Collection = ctx.query("collection").value_or(std::string());
  q.Season = ctx.query("season").value_or(std::string());
  q.Year = http::queryInt(ctx, "year", 0);
  // The fallback covers an absent sort only; a present but empty one is filled in by Normalize
  // below.
  q.Sort = ctx.query("sort").value_or("newest");
  q.Locale = parseLocale(ctx);
  // A brand id that does not read back is ignored: the list is then not filtered by brand.
  if (auto brand = ctx.query("brand_id")) {
    // This is a view into the text held by brand, so it must not outlive the enclosing if.
    std::string_view id = text::trimUnicodeSpace(*brand);
    if (!id.empty())
      if (auto decoded = hashid::Decode(id)) q.BrandIDs.push_back(*decoded);
  }
  // Comes after the fields are set, so that the key is built from corrected values: a Page of 0
  // becomes 1 and shares the key of page 1.
  q.Normalize();
  return q;
}

void ArticleHandler::List(http::Context& ctx) const {
  const dto::ArticleQuery q = parseListQuery(ctx);
  respondPage(ctx, service_->List(ctx.call(), q), q.Size);
}

void ArticleHandler::Detail(http::Context& ctx) const {
  // The texts mean "article id missing" (400) and "article does not exist" (404).
  auto id = detailRowID(ctx, "缺少文章 id", "文章不存在");
  if (!id) return;
  respondData(ctx, service_->Detail(ctx.call(), *id, parseLocale(ctx)));
}

std::string ArticleHandler::ListKey(const http::Context& ctx) const {
  return cache::keyOf(parseListQuery(ctx).fields());
}

std::optional<std::string> ArticleHandler::DetailKey(const http::Context& ctx) const {
  auto id = detailKeyID(ctx);
  if (!id) return std::nullopt;
  // Detail passes the locale to the service, so without it in the key one language could be served
  // the other's cached answer.
  return cache::keyOf(std::tuple{*id, parseLocale(ctx)});
}

std::unique_ptr<ArticleHandler> NewArticleHandler(std::shared_ptr<service::ArticleService> service) {
  return std::make_unique<ArticleHandler>(std::move(service));
}

}  // namespace handler
