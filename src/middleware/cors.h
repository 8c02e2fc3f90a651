#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/context.h"

namespace middleware {

/// Cross-origin headers on every response; answers OPTIONS with 204 before any guard or handler.
http::HandlerFunc CORS(const std::vector<std::string>& allowOrigins, const std::vector<std::string>& allowMethods,
                       const std::vector<std::string>& allowHeaders, int64_t maxAge);

}  // namespace middleware
