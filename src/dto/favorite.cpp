/*
 * Reads the bodies that add and check favorites, and writes a favorite as a JSON object.
 */
#include "dto/favorite.h"

#include "dto/body.h"

namespace dto {

using namespace json::literals;

void FavoriteAdd::Read(BodyReader& r) {
  // Any non-empty type passes here; its value is not compared with the known ones.
  r.required("target_type", TargetType);
  r.required("target_uid", TargetUID);
  r.optional("title", Title);
  r.optional("cover", Cover);
  r.optional("brand", Brand);
}

// An empty list passes, 1001 ids make the body invalid.
void FavoriteCheck::Read(BodyReader& r) { r.required("ids", IDs, kMaxCheckIDs); }

void writeJson(json::Writer& w, const FavoriteItem& item) {
  w.beginObject();
  w.key("id"_key);
  w.string(item.ID);
  w.key("type"_key);
  w.string(item.Type);
  w.key("title"_key);
  w.string(item.Title);
  w.key("cover"_key);
  w.string(item.Cover);
  w.key("brand"_key);
  w.string(item.Brand);
  w.key("added_at"_key);
  w.uinteger(item.AddedAt);
  w.endObject();
}

}  // namespace dto
