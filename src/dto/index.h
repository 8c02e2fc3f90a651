#pragma once

#include <string>
#include <vector>

#include "pkg/json/json.h"

namespace dto {

/// One hot brand of the runway index with its latest look; "article_id" is the look's untyped public ID.
struct PopularBrand {
  std::string UID;
  std::string ArticleUID;
  std::string Brand;
  std::string Cover;
  std::string Title;
};

/// The runway index of the build feed: {"hotBrand": [...]}.
struct IndexRunwayData {
  std::vector<PopularBrand> HotBrand;
};

void writeJson(json::Writer& w, const PopularBrand& v);
void writeJson(json::Writer& w, const IndexRunwayData& v);

}  // namespace dto
