#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jwt {

/// Base64url (RFC 4648 section 5) without padding.
std::string base64urlEncode(std::string_view data);
/// Refuses padding, characters outside the URL-safe alphabet and impossible lengths.
std::optional<std::string> base64urlDecode(std::string_view text);

}  // namespace jwt
