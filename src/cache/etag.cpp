#include "cache/etag.h"

#include "pkg/digest/digest.h"

namespace cache {

namespace {

// 128 bits of SHA-256: ample against accidental equality, and half the bytes on every answer.
constexpr size_t kDigestBytes = 16;

bool isListSpace(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

std::string etagOf(std::string_view body) {
  const auto digest = digest::sha256(body);
  std::string tag;
  tag.reserve(2 * kDigestBytes + 2);  // one allocation for the whole tag
  tag += '"';
  digest::appendHex(tag, std::string_view(reinterpret_cast<const char*>(digest.data()), kDigestBytes));
  tag += '"';
  return tag;
}

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
  size_t i = 0;
  while (true) {
    while (i < ifNoneMatch.size() && isListSpace(ifNoneMatch[i])) ++i;
    if (i == ifNoneMatch.size()) return false;
    if (ifNoneMatch[i] == '*') return true;
    if (ifNoneMatch.substr(i, 2) == "W/") i += 2;
    if (i == ifNoneMatch.size() || ifNoneMatch[i] != '"') return false;  // not a tag: nothing matches
    size_t close = ifNoneMatch.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (ifNoneMatch.substr(i, close + 1 - i) == etag) return true;
    i = close + 1;
  }
}

}  // namespace cache
