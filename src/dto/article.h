#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/json/json.h"

namespace dto {

/// One image of a runway look or a street snap.
struct PublicArticleImage {
  std::string Image;
  std::string Name;
};

/// A runway look in the list: typed public ID "r…", the brand's public ID, texts in the request's
/// language and up to six preview images (null when there are none).
struct PublicArticle {
  std::string UID;
  std::string BrandUID;
  std::string Title;
  std::string Cover;
  std::string BrandName;
  uint16_t ImageCount = 0;
  std::optional<std::vector<PublicArticleImage>> Images;
};

/// A runway look with its description and all of its images.
struct PublicArticleDetail {
  std::string UID;
  std::string BrandUID;
  std::string Title;
  std::string Description;
  std::string Cover;
  std::string BrandName;
  std::optional<std::vector<PublicArticleImage>> Images;
};

void writeJson(json::Writer& w, const PublicArticleImage& v);
void writeJson(json::Writer& w, const PublicArticle& v);
void writeJson(json::Writer& w, const PublicArticleDetail& v);

}  // namespace dto
