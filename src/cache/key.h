#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cache {

/// Appends one part of a cache key. Texts are length-prefixed and numbers end with a mark, so no
/// two different lists of parts make the same key.
void appendKeyPart(std::string& key, std::string_view part);
void appendKeyPart(std::string& key, int64_t part);

}  // namespace cache
