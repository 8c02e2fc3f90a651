#include "dto/street_snap.h"

namespace dto {

void writeJson(json::Writer& w, const PublicStreetSnap& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("title");
  w.string(v.Title);
  w.key("cover");
  w.string(v.Cover);
  w.key("image_count");
  w.uinteger(v.ImageCount);
  w.key("images");
  json::writeJson(w, v.Images);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicStreetSnapDetail& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("title");
  w.string(v.Title);
  w.key("cover");
  w.string(v.Cover);
  w.key("images");
  json::writeJson(w, v.Images);
  w.endObject();
}

}  // namespace dto
