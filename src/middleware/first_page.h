#pragma once

#include "http/context.h"
#include "pkg/jwt/jwt.h"

namespace middleware {

/// The first page of a list is open to everybody; a "page" above 1 needs a signed-in user
/// (requireAuth). The manager must outlive the routes.
http::HandlerFunc PublicFirstPageAuth(const jwt::Manager& manager);

}  // namespace middleware
