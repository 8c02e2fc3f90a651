#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace cache {

/// Appends one part of a cache key. Texts are length-prefixed, numbers end with a mark and lists
/// start with their length, so no two different lists of parts make the same key.
void appendKeyPart(std::string& key, std::string_view part);
void appendKeyPart(std::string& key, int64_t part);

template <class T>
void appendKeyPart(std::string& key, const std::vector<T>& parts) {
  appendKeyPart(key, static_cast<int64_t>(parts.size()));
  for (const T& part : parts) appendKeyPart(key, part);
}

/// The key made of every part, in order: for a query record, keyOf(q.fields()).
template <class... T>
std::string keyOf(const std::tuple<T...>& parts) {
  std::string key;
  std::apply([&key](const auto&... part) { (appendKeyPart(key, part), ...); }, parts);
  return key;
}

}  // namespace cache
