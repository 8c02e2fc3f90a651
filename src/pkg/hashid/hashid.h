#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

/// Public IDs: a keyed permutation of 32-bit row ids written as 8 base-62 characters, so that row
/// ids never leave the system as numbers.
namespace hashid {

struct Error {
  std::string Message;
  const std::string& what() const { return Message; }
};

/// A typed public ID read back: the type letter as found and the row id.
struct Typed {
  char Type = 0;
  uint32_t ID = 0;
};

/// The key source used by Init when its secret is empty. Call before Init.
void SetFallbackSalt(std::string salt);
/// Derives the round keys from secret, or from the fallback salt when secret is empty.
/// Called once at start, before other threads use the codec.
void Init(std::string_view secret);
/// True when the keys in use came from an empty string (no secret and no fallback salt).
bool UsingEmptyKey();

std::string Encode(uint32_t id);
/// Reads a public ID; white space around it is ignored, and so are leading "0".
std::expected<uint32_t, Error> Decode(std::string_view s);
std::string EncodeTyped(char type, uint32_t id);
/// Reads a type letter followed by a public ID; the letter is handed back unchecked.
std::expected<Typed, Error> DecodeTyped(std::string_view s);

/// The base-62 step alone (no permutation): 8 digits, padded with "0".
std::string toBase62(uint32_t x);
/// Reads base-62 digits of any length, wrapping modulo 2^32.
std::expected<uint32_t, Error> fromBase62(std::string_view s);

}  // namespace hashid
