#include "dto/article.h"

namespace dto {

void writeJson(json::Writer& w, const PublicArticleImage& v) {
  w.beginObject();
  w.key("image");
  w.string(v.Image);
  w.key("name");
  w.string(v.Name);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicArticle& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("brand_id");
  w.string(v.BrandUID);
  w.key("title");
  w.string(v.Title);
  w.key("cover");
  w.string(v.Cover);
  w.key("brand_name");
  w.string(v.BrandName);
  w.key("image_count");
  w.uinteger(v.ImageCount);
  w.key("images");
  json::writeJson(w, v.Images);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicArticleDetail& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("brand_id");
  w.string(v.BrandUID);
  w.key("title");
  w.string(v.Title);
  w.key("description");
  w.string(v.Description);
  w.key("cover");
  w.string(v.Cover);
  w.key("brand_name");
  w.string(v.BrandName);
  w.key("images");
  json::writeJson(w, v.Images);
  w.endObject();
}

}  // namespace dto
