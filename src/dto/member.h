#pragma once

#include "pkg/json/json.h"

namespace dto {

/// One member of the object being written: its key, then its value. A record's writer lists its
/// members in field order between beginObject and endObject.
template <class V>
void member(json::Writer& w, json::Key key, const V& value) {
  using json::writeJson;  // the basic types; records' own writers are found by their namespace
  w.key(key);
  writeJson(w, value);
}

}  // namespace dto
