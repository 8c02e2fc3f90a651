#pragma once

#include <cstdint>
#include <optional>

#include "http/context.h"

namespace http {

/// The signed-in user's id the auth guard stored as "userID"; nullopt when it stored none, or stored 0.
std::optional<uint32_t> UserIDFrom(const Context& ctx);

}  // namespace http
