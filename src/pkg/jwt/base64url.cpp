/*
 * Encodes bytes as unpadded URL-safe base64 and decodes them again, both by way of a 24-bit group
 * that holds three bytes or four characters. A short last group is handled apart. Decoding refuses
 * bad input with nullopt, "=" padding included, as it is outside the alphabet.
 */
#include "pkg/jwt/base64url.h"

#include <array>
#include <cstdint>

namespace jwt {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> kValue = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return v;
}();

}  // namespace

std::string base64urlEncode(std::string_view data) {
  std::string out;
  // The exact length, rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n =
        uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero: "A" (0x41) becomes 0x410000, whose top two sextets are
    // both 16, giving "QQ".
    uint32_t n = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64urlDecode(std::string_view text) {
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  const size_t groups = text.size() / 4;
  const size_t rest = text.size() % 4;  // 2 or 3 characters: one or two more bytes
  const size_t size = groups * 3 + (rest > 0 ? rest - 1 : 0);
  // Written in place, four characters to three bytes: appending byte by byte cost more than decoding.
  // Any character outside the alphabet makes `seen` negative.
  int seen = 0;
  std::string out;
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t g = 0; g < groups; ++g, s += 4, p += 3) {
      const int a = kValue[s[0]], b = kValue[s[1]], c = kValue[s[2]], d = kValue[s[3]];
      // Valid values are 0 to 63, so the sign bit appears only through a -1 and then stays. One
      // test after the loop replaces a branch per character; bytes written from bad input are
      // dropped there.
      seen |= a | b | c | d;
      const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
      p[0] = char(n >> 16);
      p[1] = char(n >> 8);
      p[2] = char(n);
    }
    if (rest > 0) {
      // Bits past the last whole byte are ignored.
      const int a = kValue[s[0]], b = kValue[s[1]], c = rest == 3 ? kValue[s[2]] : 0;
      seen |= a | b | c;
      const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
      p[0] = char(n >> 16);
      if (rest == 3) p[1] = char(n >> 8);
    }
    // p has moved on by now, so the length comes from the size computed beforehand.
    return size;
  });
  if (seen < 0) return std::nullopt;
  return out;
}

}  // namespace jwt
