#include "handler/brand.h"

#include <string>

#include "cache/key.h"
#include "handler/catalogue.h"
#include "http/query_values.h"
#include "pkg/text/ascii.h"
#include "pkg/text/space.h"

namespace handler {

namespace {

std::string trimmedParam(const http::Context& ctx, std::string_view key) {
  auto value = ctx.query(key);
  return value ? std::string(text::trimUnicodeSpace(*value)) : std::string();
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
  for (char& c : s) c = text::lowerAscii(c);
  return s;
}

}  // namespace

dto::BrandQuery BrandHandler::parseListQuery(const http::Context& ctx) const {
  dto::BrandQuery q;  // the page size stays at the record's default
  q.Letter = upperLetter(trimmedParam(ctx, "letter"));
  q.Keyword = trimmedParam(ctx, "keyword");
  q.Page = http::queryInt(ctx, "page", 1);
  q.Featured = http::queryBool(ctx, "featured", false);
  q.Metric = lowerAscii(trimmedParam(ctx, "metric"));
  q.Limit = http::queryInt(ctx, "limit", dto::kBrandRankLimit);
  q.Locale = parseLocale(ctx);
  q.Normalize();
  return q;
}

void BrandHandler::List(http::Context& ctx) const {
  const dto::BrandQuery q = parseListQuery(ctx);
  respondPage(ctx, service_->List(ctx.call(), q), q.Size);
}

std::string BrandHandler::ListKey(const http::Context& ctx) const {
  return cache::keyOf(parseListQuery(ctx).fields());
}

std::unique_ptr<BrandHandler> NewBrandHandler(std::shared_ptr<service::BrandService> service) {
  return std::make_unique<BrandHandler>(std::move(service));
}

}  // namespace handler
