#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/context.h"

namespace http {

/// Where the auth guard stores the signed-in user's id (uint32_t).
inline constexpr std::string_view kUserIDKey = "userID";

/// The signed-in user's id the auth guard stored; nullopt when it stored none, or stored 0.
std::optional<uint32_t> UserIDFrom(const Context& ctx);

}  // namespace http
