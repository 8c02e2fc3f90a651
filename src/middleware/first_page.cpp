#include "middleware/first_page.h"

#include "http/query_values.h"
#include "middleware/auth.h"

namespace middleware {

http::HandlerFunc PublicFirstPageAuth(const jwt::Manager& manager) {
  return [&manager](http::Context& ctx) {
    // Read exactly as the list handlers read it, so the page the guard sees is the page they serve.
    if (http::queryInt(ctx, "page", 1) > 1) return requireAuth(ctx, manager);
    ctx.next();
  };
}

}  // namespace middleware
