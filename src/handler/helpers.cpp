#include "handler/helpers.h"

#include <charconv>

#include "http/text.h"
#include "pkg/response/response.h"
#include "service/locale.h"

namespace handler {

void fail(http::Context& ctx, const service::Error& err) {
  if (err.RetryAfter > 0) ctx.setHeader("Retry-After", std::to_string(err.RetryAfter));
  response::Error(ctx, err.Status, err.Message);
}

std::optional<int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

int64_t queryInt(const http::Context& ctx, std::string_view key, int64_t def) {
  auto value = ctx.query(key);
  if (!value) return def;
  return parseInt64(http::trimSpace(*value)).value_or(def);
}

bool queryBool(const http::Context& ctx, std::string_view key, bool def) {
  auto value = ctx.query(key);
  if (!value) return def;
  std::string v(http::trimSpace(*value));
  for (char& c : v) c = http::lowerAscii(c);
  if (v.empty()) return def;
  if (def) return !(v == "0" || v == "false");
  return v == "1" || v == "true";
}

std::string parseLocale(const http::Context& ctx) {
  return std::string(service::localeFrom(ctx.query("locale"), ctx.header("Accept-Language")));
}

}  // namespace handler
