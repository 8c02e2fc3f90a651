/*
 * Extends the Vary header by rewriting it as one joined value.
 */
#include "middleware/vary.h"

#include <string>

namespace middleware {

void addVary(http::Context& ctx, std::string_view names) {
  std::string_view before = ctx.responseHeader("Vary");
  if (before.empty()) return ctx.setHeader("Vary", names);
  // Duplicates are kept: adding Origin twice gives "Origin, Origin".
  ctx.setHeader("Vary", std::string(before) + ", " + std::string(names));
}

}  // namespace middleware
