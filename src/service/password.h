#pragma once

#include <string_view>

namespace service {

/// True when password matches the stored bcrypt hash ("$2a$", "$2b$" or "$2y$"). A mismatch, a
/// stored hash that is not a usable bcrypt hash, or a password holding a NUL byte (which the C
/// interface would cut off) gives false.
bool checkPassword(std::string_view password, std::string_view hash);

/// A bcrypt hash of the usual cost that no account has: checking against it when the account is unknown
/// makes that answer take as long as a wrong password.
inline constexpr std::string_view kDummyPasswordHash =
    "$2b$10$6Nmyw19oI4YbIS8pQncgtuGaZ.9q6EyNs/lBVaiSG.dqfTJes/7q.";

}  // namespace service
