/*
 * Writes the runway index as JSON: the outer writer emits one key and leaves the array to the json
 * library, which comes back to the brand writer here for the elements.
 */
#include "dto/index.h"

namespace dto {

using namespace json::literals;

void writeJson(json::Writer& w, const PopularBrand& v) {
  w.beginObject();
  w.key("id"_key);
  w.string(v.UID);
  w.key("article_id"_key);
  w.string(v.ArticleUID);
  w.key("brand"_key);
  w.string(v.Brand);
  w.key("cover"_key);
  w.string(v.Cover);
  w.key("title"_key);
  w.string(v.Title);
  w.endObject();
}

void writeJson(json::Writer& w, const IndexRunwayData& v) {
  w.beginObject();
  w.key("hotBrand"_key);
  json::writeJson(w, v.HotBrand);
  w.endObject();
}

}  // namespace dto
