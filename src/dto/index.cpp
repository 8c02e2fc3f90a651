#include "dto/index.h"

namespace dto {

void writeJson(json::Writer& w, const PopularBrand& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("article_id");
  w.string(v.ArticleUID);
  w.key("brand");
  w.string(v.Brand);
  w.key("cover");
  w.string(v.Cover);
  w.key("title");
  w.string(v.Title);
  w.endObject();
}

void writeJson(json::Writer& w, const IndexRunwayData& v) {
  w.beginObject();
  w.key("hotBrand");
  json::writeJson(w, v.HotBrand);
  w.endObject();
}

}  // namespace dto
