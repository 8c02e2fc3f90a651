// What handlers read from the URL and the headers: the query string (first line of the input), then
// the Accept-Language, X-Forwarded-For and X-Real-IP headers (next lines). The readers never fail:
// each yields a value or the default, the locale is "cn" or "en", and the list queries they fill
// normalise to pages and offsets a LIMIT clause can take.
#include "dto/query.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "handler/helpers.h"
#include "http/context.h"
#include "http/query_values.h"
#include "pkg/hashid/hashid.h"
#include "pkg/text/ascii.h"
#include "pkg/text/query.h"
#include "pkg/text/space.h"
#include "service/locale.h"

namespace {

// The next line of the input (without its "\n"), removed from the input.
std::string_view nextLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

void checkPaging(int64_t page, int64_t offset) { FUZZ_CHECK(page >= 1 && offset >= 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view query = nextLine(rest);

  http::Context ctx;
  ctx.reset("GET", "/api/v1/public/runway-looks?" + std::string(query), "192.0.2.1", nullptr);
  for (const char* name : {"Accept-Language", "X-Forwarded-For", "X-Real-IP"})
    ctx.addRequestHeader(name, std::string(nextLine(rest)));

  for (const auto& [key, value] : text::parseQuery(query).pairs) {
    FUZZ_CHECK(ctx.query(key).has_value());
    (void)value;
  }

  // The list routes read these parameters; page size and image count are fixed by the routes.
  dto::ArticleQuery article;
  article.Page = http::queryInt(ctx, "page", 1);
  article.Year = http::queryInt(ctx, "year", 0);
  article.Sort = ctx.query("sort").value_or("");
  article.Locale = handler::parseLocale(ctx);
  if (auto brand = hashid::Decode(text::trimUnicodeSpace(ctx.query("brand_id").value_or(""))))
    article.BrandIDs = {*brand};
  article.Normalize();
  checkPaging(article.Page, article.Offset());
  FUZZ_CHECK(article.Size == 24 && article.Images == 6 && !article.Sort.empty());
  FUZZ_CHECK(article.Locale == "cn" || article.Locale == "en");

  dto::BrandQuery brand;
  brand.Page = http::queryInt(ctx, "page", 1);
  brand.Limit = http::queryInt(ctx, "limit", 200);
  brand.Featured = http::queryBool(ctx, "featured", false);
  brand.Metric = text::trimUnicodeSpace(ctx.query("metric").value_or(""));
  for (char& c : brand.Metric) c = text::lowerAscii(c);
  brand.Normalize();
  checkPaging(brand.Page, brand.Offset());
  FUZZ_CHECK(brand.Size == 30 && brand.Limit >= 1 && brand.Limit <= 500);
  FUZZ_CHECK(brand.Metric == "shows" || brand.Metric == "images");

  dto::StreetSnapQuery snaps;
  snaps.Page = http::queryInt(ctx, "page", 1);
  snaps.Year = http::queryInt(ctx, "year", 0);
  snaps.Normalize();
  checkPaging(snaps.Page, snaps.Offset());

  (void)http::queryBool(ctx, "featured", true);  // the reading with a true default
  const std::string_view locale = service::localeFrom(ctx.query("locale"), ctx.header("Accept-Language"));
  FUZZ_CHECK(locale == "cn" || locale == "en");
  (void)ctx.clientIP();
  return 0;
}
