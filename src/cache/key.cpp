/*
 * Encodes key parts so their boundaries survive joining: "ab" becomes "2:ab" and the number 7
 * becomes "7;".
 */
#include "cache/key.h"

#include <fmt/format.h>

#include <iterator>

namespace cache {

void appendKeyPart(std::string& key, std::string_view part) {
  fmt::format_to(std::back_inserter(key), "{}:", part.size());
  key.append(part);
}

void appendKeyPart(std::string& key, int64_t part) { fmt::format_to(std::back_inserter(key), "{};", part); }

}  // namespace cache
