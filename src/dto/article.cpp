/*
 * Writes articles and their images as JSON objects, one member call for each field. The keys are
 * set here apart from the field names (UID goes out as "id"), so renaming a field leaves the
 * output as it was.
 */
#include "dto/article.h"

#include "dto/member.h"

namespace dto {

using namespace json::literals;

void writeJson(json::Writer& w, const PublicArticleImage& v) {
  w.beginObject();
  member(w, "image"_key, v.Image);
  member(w, "name"_key, v.Name);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicArticle& v) {
  w.beginObject();
  member(w, "id"_key, v.UID);
  member(w, "brand_id"_key, v.BrandUID);
  member(w, "title"_key, v.Title);
  member(w, "cover"_key, v.Cover);
  member(w, "brand_name"_key, v.BrandName);
  member(w, "image_count"_key, v.ImageCount);
  member(w, "images"_key, v.Images);
  w.endObject();
}

// Unlike the list form, this one carries the description and has no image_count.
void writeJson(json::Writer& w, const PublicArticleDetail& v) {
  w.beginObject();
  member(w, "id"_key, v.UID);
  member(w, "brand_id"_key, v.BrandUID);
  member(w, "title"_key, v.Title);
  member(w, "description"_key, v.Description);
  member(w, "cover"_key, v.Cover);
  member(w, "brand_name"_key, v.BrandName);
  member(w, "images"_key, v.Images);
  w.endObject();
}

}  // namespace dto
