/*
 * Parses a body once, then copies the members asked for into the caller's fields. Every failure
 * lands in ok_, which never turns true again: later reads look nothing up, so a caller can read
 * all members and check once at the end.
 */
#include "dto/body.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace dto {

namespace bj = boost::json;

BodyReader::BodyReader(std::string_view body) {
  // The default parse options refuse invalid UTF-8, comments, trailing commas and nesting beyond 32.
  boost::system::error_code ec;
  bj::value value = bj::parse(body, ec);
  if (ec || !value.is_object()) {
    ok_ = false;
    return;
  }
  object_ = std::move(value.get_object());
}

void BodyReader::required(std::string_view key, std::string& out) {
  const bj::value* v = ok_ ? object_.if_contains(key) : nullptr;
  const bj::string* s = v ? v->if_string() : nullptr;
  // Absent, null, not a string and "" all end here, with out untouched.
  if (s == nullptr || s->empty()) {
    ok_ = false;
    return;
  }
  out.assign(s->data(), s->size());
}

void BodyReader::optional(std::string_view key, std::string& out) {
  const bj::value* v = ok_ ? object_.if_contains(key) : nullptr;
  // Nothing is cleared here: out keeps what it held before the call.
  if (v == nullptr || v->is_null()) return;
  const bj::string* s = v->if_string();
  if (s == nullptr) {
    ok_ = false;
    return;
  }
  out.assign(s->data(), s->size());
}

void BodyReader::required(std::string_view key, std::vector<std::string>& out, size_t maxItems) {
  const bj::value* v = ok_ ? object_.if_contains(key) : nullptr;
  const bj::array* list = v ? v->if_array() : nullptr;
  // Checked before anything is copied; exactly maxItems items still pass.
  if (list == nullptr || list->size() > maxItems) {
    ok_ = false;
    return;
  }
  out.clear();
  out.reserve(list->size());
  for (const bj::value& item : *list) {
    const bj::string* s = item.if_string();
    // Empty strings are accepted as items. After a wrong one, out keeps those before it: ["a", 1]
    // leaves "a".
    if (s == nullptr) {
      ok_ = false;
      return;
    }
    out.emplace_back(s->data(), s->size());
  }
}

}  // namespace dto
