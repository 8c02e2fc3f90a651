#include "handler/helpers.h"

#include "pkg/response/response.h"
#include "pkg/text/ascii.h"
#include "pkg/text/decimal.h"
#include "pkg/text/space.h"
#include "service/locale.h"

namespace handler {

void fail(http::Context& ctx, const service::Error& err) {
  if (err.RetryAfter > 0) ctx.setHeader("Retry-After", std::to_string(err.RetryAfter));
  response::Error(ctx, err.Status, err.Message);
}

int64_t queryInt(const http::Context& ctx, std::string_view key, int64_t def) {
  auto value = ctx.query(key);
  if (!value) return def;
  return text::parseDecimal(text::trimAsciiSpace(*value)).value_or(def);
}

bool queryBool(const http::Context& ctx, std::string_view key, bool def) {
  auto value = ctx.query(key);
  if (!value) return def;
  std::string v(text::trimAsciiSpace(*value));
  for (char& c : v) c = text::lowerAscii(c);
  if (v.empty()) return def;
  if (def) return !(v == "0" || v == "false");
  return v == "1" || v == "true";
}

std::string parseLocale(const http::Context& ctx) {
  return std::string(service::localeFrom(ctx.query("locale"), ctx.header("Accept-Language")));
}

}  // namespace handler
