/*
 * Holds the steps shared by the signed-in user's routes: reading the paging, getting the user id
 * and sending fixed answers. signedInUser sends its own 401, so a caller that gets nullopt must
 * return without answering again.
 */
#include "handler/account.h"

#include <string>

#include "handler/helpers.h"
#include "http/signed_in.h"
#include "pkg/text/decimal.h"

namespace handler {

namespace {

constexpr int64_t kMaxPerPage = 100;

// Unparsable values count as 0, which the callers then replace.
int64_t rawInt(const http::Context& ctx, std::string_view key, int64_t absent) {
  std::optional<std::string> value = ctx.query(key);
  // Absent and unreadable differ here, though both callers end at the same default: "page=x" gives
  // 0, which then becomes 1.
  return value ? text::parseDecimal(*value).value_or(0) : absent;
}

}  // namespace

Paging pagingFrom(const http::Context& ctx) {
  Paging p;
  p.Page = rawInt(ctx, "page", 1);
  if (p.Page < 1) p.Page = 1;
  p.PerPage = rawInt(ctx, "per_page", kDefaultPerPage);
  // A per_page of 101 gives 24, not 100: values out of range are replaced, not clamped.
  if (p.PerPage < 1 || p.PerPage > kMaxPerPage) p.PerPage = kDefaultPerPage;
  return p;
}

std::optional<uint32_t> signedInUser(http::Context& ctx) {
  auto id = http::UserIDFrom(ctx);
  if (!id) response::Error(ctx, 401, "unauthorized");
  return id;
}

void invalidRequest(http::Context& ctx) { response::Error(ctx, 400, "invalid request"); }

void renderOK(http::Context& ctx) { response::writeJSON(ctx, 200, R"({"data":{"ok":true}})"); }

}  // namespace handler
