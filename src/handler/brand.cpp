#include "handler/brand.h"

#include <string>

#include "cache/key.h"
#include "handler/helpers.h"
#include "http/query_values.h"
#include "http/response.h"
#include "http/text.h"
#include "pkg/text/space.h"

namespace handler {

namespace {

std::string trimmedParam(const http::Context& ctx, std::string_view key) {
  auto value = ctx.query(key);
  return value ? std::string(text::trimSpace(*value)) : std::string();
}

// Only "OTHER" and the single letters A to Z select anything, so upper-casing needs ASCII plus the
// two letters whose upper case is ASCII: dotless i and long s.
std::string upperLetter(std::string s) {
  if (s == "\u0131") return "I";
  if (s == "\u017f") return "S";
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = http::lowerAscii(c);
  return s;
}

}  // namespace

dto::BrandQuery BrandHandler::parseListQuery(const http::Context& ctx) const {
  dto::BrandQuery q;
  q.Letter = upperLetter(trimmedParam(ctx, "letter"));
  q.Keyword = trimmedParam(ctx, "keyword");
  q.Page = http::queryInt(ctx, "page", 1);
  q.Size = 0;  // no page-size parameter: Normalize makes it 30
  q.Featured = http::queryBool(ctx, "featured", false);
  q.Metric = lowerAscii(trimmedParam(ctx, "metric"));
  q.Limit = http::queryInt(ctx, "limit", 200);
  q.Locale = parseLocale(ctx);
  q.Normalize();
  return q;
}

void BrandHandler::List(http::Context& ctx) const {
  dto::BrandQuery q = parseListQuery(ctx);
  auto page = service_->List(ctx.call(), q);
  if (!page) return fail(ctx, page.error());
  response::Page(ctx, 200, page->Items, page->Total, q.Size);
}

std::string BrandHandler::ListKey(const http::Context& ctx) const {
  const dto::BrandQuery q = parseListQuery(ctx);
  std::string key;
  for (int64_t n : {q.Page, q.Size, int64_t{q.Featured}, q.Limit}) cache::appendKeyPart(key, n);
  for (std::string_view text : {q.Letter, q.Keyword, q.Metric, q.Locale}) cache::appendKeyPart(key, text);
  return key;
}

std::unique_ptr<BrandHandler> NewBrandHandler(std::shared_ptr<service::BrandService> service) {
  return std::make_unique<BrandHandler>(std::move(service));
}

}  // namespace handler
