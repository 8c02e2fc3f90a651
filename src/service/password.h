#pragma once

#include <string_view>

namespace service {

/// True when password matches the stored bcrypt hash ("$2a$", "$2b$" or "$2y$"). A mismatch, a
/// stored hash that is not a usable bcrypt hash, or a password holding a NUL byte (which the C
/// interface would cut off) gives false.
bool checkPassword(std::string_view password, std::string_view hash);

}  // namespace service
