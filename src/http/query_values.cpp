/*
 * Reads a query value as an integer or a flag and gives the caller's default when the key is
 * absent or the number does not parse.
 */
#include "http/query_values.h"

#include <string>

#include "pkg/text/ascii.h"
#include "pkg/text/decimal.h"
#include "pkg/text/space.h"

namespace http {

int64_t queryInt(const Context& ctx, std::string_view key, int64_t def) {
  auto value = ctx.query(key);
  if (!value) return def;
  return text::parseDecimal(text::trimAsciiSpace(*value)).value_or(def);
}

bool queryBool(const Context& ctx, std::string_view key, bool def) {
  auto value = ctx.query(key);
  if (!value) return def;
  std::string v(text::trimAsciiSpace(*value));
  for (char& c : v) c = text::lowerAscii(c);
  if (v.empty()) return def;
  // Unrecognised text such as "yes" thus gives the default either way.
  if (def) return !(v == "0" || v == "false");
  return v == "1" || v == "true";
}

}  // namespace http
