#include "dto/street_snap.h"

#include "dto/member.h"

namespace dto {

void writeJson(json::Writer& w, const PublicStreetSnap& v) {
  w.beginObject();
  member(w, "id", v.UID);
  member(w, "title", v.Title);
  member(w, "cover", v.Cover);
  member(w, "image_count", v.ImageCount);
  member(w, "images", v.Images);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicStreetSnapDetail& v) {
  w.beginObject();
  member(w, "id", v.UID);
  member(w, "title", v.Title);
  member(w, "cover", v.Cover);
  member(w, "images", v.Images);
  w.endObject();
}

}  // namespace dto
