#include "middleware/auth.h"

#include <string>
#include <string_view>

#include "http/response.h"
#include "http/signed_in.h"

namespace middleware {

namespace {

// Compared byte for byte: the scheme word's case and the single space are part of the contract.
constexpr std::string_view kBearer = "Bearer ";

}  // namespace

void requireAuth(http::Context& ctx, const jwt::Manager& manager) {
  std::string_view header = ctx.header("Authorization");
  if (!header.starts_with(kBearer)) return response::AbortError(ctx, 401, "missing token");
  auto claims = manager.Parse(header.substr(kBearer.size()));
  if (!claims) return response::AbortError(ctx, 401, "invalid token");
  ctx.set<uint32_t>(std::string(http::kUserIDKey), claims->UserID);
  ctx.set<std::string>("username", std::move(claims->Username));
  ctx.next();
}

http::HandlerFunc Auth(const jwt::Manager& manager) {
  return [&manager](http::Context& ctx) { requireAuth(ctx, manager); };
}

}  // namespace middleware
