#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

/// Digests and comparisons over secrets, on OpenSSL's libcrypto.
namespace digest {

/// Lower-case hexadecimal of the bytes.
std::string hex(std::string_view bytes);
/// The same, appended to `out`.
void appendHex(std::string& out, std::string_view bytes);

/// SHA-256 over data.
std::array<unsigned char, 32> sha256(std::string_view data);

/// Lower-case hex of SHA-256 over data (64 characters).
std::string sha256Hex(std::string_view data);

/// Lower-case hex of HMAC-SHA-256 of data under key (64 characters).
std::string hmacSha256Hex(std::string_view key, std::string_view data);

/// Equality whose time does not depend on where the texts differ; texts of different length are
/// simply unequal.
bool equalConstantTime(std::string_view a, std::string_view b);

}  // namespace digest
