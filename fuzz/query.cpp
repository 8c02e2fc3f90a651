// What handlers read from the URL and the headers: the query string (first line of the input), then
// the Accept-Language, X-Forwarded-For and X-Real-IP headers (next lines). The readers never fail:
// each yields a value or the default, the locale is "cn" or "en", and the list queries they fill
// normalise to pages and offsets a LIMIT clause can take.
#include "dto/query.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "handler/article.h"
#include "handler/brand.h"
#include "handler/street_snap.h"
#include "http/context.h"
#include "http/query_values.h"
#include "pkg/text/query.h"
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

  // The list routes' own parsers, as the handlers and the cache keys use them.
  const dto::ArticleQuery article = handler::ArticleHandler(nullptr).parseListQuery(ctx);
  checkPaging(article.Page, article.Offset());
  FUZZ_CHECK(article.Size == dto::kArticlePageSize && article.Images == dto::kPreviewImages &&
             !article.Sort.empty());
  FUZZ_CHECK(article.Locale == "cn" || article.Locale == "en");

  const dto::BrandQuery brand = handler::BrandHandler(nullptr).parseListQuery(ctx);
  checkPaging(brand.Page, brand.Offset());
  FUZZ_CHECK(brand.Size == dto::kBrandPageSize && brand.Limit >= 1 && brand.Limit <= dto::kMaxBrandRankLimit);
  FUZZ_CHECK(brand.Metric == "shows" || brand.Metric == "images");

  const dto::StreetSnapQuery snaps = handler::StreetSnapHandler(nullptr).parseListQuery(ctx);
  checkPaging(snaps.Page, snaps.Offset());
  FUZZ_CHECK(snaps.Size == dto::kStreetSnapPageSize && snaps.Images == dto::kPreviewImages);

  (void)http::queryBool(ctx, "featured", true);  // the reading with a true default
  const std::string_view locale = service::localeFrom(ctx.query("locale"), ctx.header("Accept-Language"));
  FUZZ_CHECK(locale == "cn" || locale == "en");
  (void)ctx.clientIP();
  return 0;
}
