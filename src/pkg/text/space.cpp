#include "pkg/text/space.h"

#include <cstddef>

namespace text {

namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Byte length of the white-space character that starts at s[i], or 0. Every white-space character
// is ASCII or a two- or three-byte sequence, so longer sequences never need decoding.
size_t spaceAt(std::string_view s, size_t i) {
  const unsigned char b = byteAt(s, i);
  if (b < 0x80) return isSpace(b) ? 1 : 0;
  if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size()) {
    const unsigned char b1 = byteAt(s, i + 1);
    if ((b1 & 0xC0) != 0x80) return 0;
    return isSpace(char32_t(b & 0x1F) << 6 | (b1 & 0x3F)) ? 2 : 0;
  }
  if (b >= 0xE1 && b <= 0xE3 && i + 2 < s.size()) {
    const unsigned char b1 = byteAt(s, i + 1), b2 = byteAt(s, i + 2);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    return isSpace(char32_t(b & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F)) ? 3 : 0;
  }
  return 0;
}

// Byte length of the white-space character that ends s, or 0. A continuation byte never starts
// a character, so trying each possible start position is unambiguous.
size_t spaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAt(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const size_t n = spaceAt(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const size_t n = spaceBefore(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace text
