#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dto/article.h"
#include "pkg/json/json.h"

namespace dto {

/// A street snap in a list: typed public ID "s…", its stored texts and up to six preview images
/// (null when there are none, and always null in the feed's popular list).
struct PublicStreetSnap {
  std::string UID;
  std::string Title;
  std::string Cover;
  uint16_t ImageCount = 0;
  std::optional<std::vector<PublicArticleImage>> Images;
};

/// A street snap with all of its images.
struct PublicStreetSnapDetail {
  std::string UID;
  std::string Title;
  std::string Cover;
  std::optional<std::vector<PublicArticleImage>> Images;
};

void writeJson(json::Writer& w, const PublicStreetSnap& v);
void writeJson(json::Writer& w, const PublicStreetSnapDetail& v);

}  // namespace dto
