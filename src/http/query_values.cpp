#include "http/query_values.h"

#include <charconv>
#include <string>

#include "http/text.h"

namespace http {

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

int64_t queryInt(const Context& ctx, std::string_view key, int64_t def) {
  auto value = ctx.query(key);
  if (!value) return def;
  return parseInt64(trimSpace(*value)).value_or(def);
}

bool queryBool(const Context& ctx, std::string_view key, bool def) {
  auto value = ctx.query(key);
  if (!value) return def;
  std::string v(trimSpace(*value));
  for (char& c : v) c = lowerAscii(c);
  if (v.empty()) return def;
  if (def) return !(v == "0" || v == "false");
  return v == "1" || v == "true";
}

}  // namespace http
