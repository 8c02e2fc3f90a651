/*
 * Reads the body of a history write, where target_uid is required, and writes a history item as a
 * JSON object of two members.
 */
#include "dto/history.h"

#include "dto/body.h"

namespace dto {

using namespace json::literals;

void HistoryAdd::Read(BodyReader& r) { r.required("target_uid", TargetUID); }

void writeJson(json::Writer& w, const HistoryItem& item) {
  w.beginObject();
  w.key("id"_key);
  w.string(item.ID);
  w.key("viewed_at"_key);
  w.uinteger(item.ViewedAt);
  w.endObject();
}

}  // namespace dto
