#include "dto/brand.h"

namespace dto {

void writeJson(json::Writer& w, const PublicBrand& v) {
  w.beginObject();
  w.key("id");
  w.string(v.UID);
  w.key("name");
  w.string(v.Name);
  w.key("name_en");
  w.string(v.NameEn);
  w.key("name_cn");
  w.string(v.NameCn);
  w.endObject();
}

}  // namespace dto
