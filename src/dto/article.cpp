#include "dto/article.h"

#include "dto/member.h"

namespace dto {

void writeJson(json::Writer& w, const PublicArticleImage& v) {
  w.beginObject();
  member(w, "image", v.Image);
  member(w, "name", v.Name);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicArticle& v) {
  w.beginObject();
  member(w, "id", v.UID);
  member(w, "brand_id", v.BrandUID);
  member(w, "title", v.Title);
  member(w, "cover", v.Cover);
  member(w, "brand_name", v.BrandName);
  member(w, "image_count", v.ImageCount);
  member(w, "images", v.Images);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicArticleDetail& v) {
  w.beginObject();
  member(w, "id", v.UID);
  member(w, "brand_id", v.BrandUID);
  member(w, "title", v.Title);
  member(w, "description", v.Description);
  member(w, "cover", v.Cover);
  member(w, "brand_name", v.BrandName);
  member(w, "images", v.Images);
  w.endObject();
}

}  // namespace dto
