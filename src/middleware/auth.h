#pragma once

#include "http/context.h"
#include "pkg/jwt/jwt.h"

namespace middleware {

/// The bearer-token guard: stops the chain with 401 "missing token" or "invalid token", or stores
/// "userID" (uint32_t) and "username" (std::string) in the context and runs the rest of the chain.
void requireAuth(http::Context& ctx, const jwt::Manager& manager);

/// requireAuth as a route handler; the manager must outlive the routes.
http::HandlerFunc Auth(const jwt::Manager& manager);

}  // namespace middleware
