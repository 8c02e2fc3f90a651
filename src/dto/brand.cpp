/*
 * Writes a brand as one JSON object of four strings, its UID going out as "id".
 */
#include "dto/brand.h"

namespace dto {

using namespace json::literals;

void writeJson(json::Writer& w, const PublicBrand& v) {
  w.beginObject();
  w.key("id"_key);
  w.string(v.UID);
  w.key("name"_key);
  w.string(v.Name);
  w.key("name_en"_key);
  w.string(v.NameEn);
  w.key("name_cn"_key);
  w.string(v.NameCn);
  w.endObject();
}

}  // namespace dto
