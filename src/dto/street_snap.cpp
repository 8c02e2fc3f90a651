/*
 * Writes the list and detail forms of a street snap; only the list form carries image_count.
 * Values go through member(), which picks the writer by type, so the optional images need no
 * branch here.
 */
#include "dto/street_snap.h"

#include "dto/member.h"

namespace dto {

using namespace json::literals;

void writeJson(json::Writer& w, const PublicStreetSnap& v) {
  w.beginObject();
  member(w, "id"_key, v.UID);
  member(w, "title"_key, v.Title);
  member(w, "cover"_key, v.Cover);
  member(w, "image_count"_key, v.ImageCount);
  member(w, "images"_key, v.Images);
  w.endObject();
}

void writeJson(json::Writer& w, const PublicStreetSnapDetail& v) {
  w.beginObject();
  member(w, "id"_key, v.UID);
  member(w, "title"_key, v.Title);
  member(w, "cover"_key, v.Cover);
  member(w, "images"_key, v.Images);
  w.endObject();
}

}  // namespace dto
