#pragma once

#include <string_view>

#include "http/context.h"

namespace middleware {

/// Adds names to the answer's Vary header, after those already there (one header, not a second line).
void addVary(http::Context& ctx, std::string_view names);

}  // namespace middleware
