#pragma once

#include <string>

#include "http/context.h"

namespace middleware {

/// The feed server's guard. With an empty token every request passes. Otherwise the request must
/// present the token in the "token" query parameter or, when that is empty, in the X-SSG-Token
/// header; anything else stops it with 401 "invalid or missing ssg token".
http::HandlerFunc SSGToken(std::string token);

}  // namespace middleware
