// Request bodies: every body decoder either refuses the bytes or yields the members the route needs,
// and what a decoder hands on (then echoed by the JSON writer) reads back unchanged. The writer must
// also turn any bytes at all into one valid JSON string.
#include "dto/body.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "dto/auth.h"
#include "dto/favorite.h"
#include "dto/history.h"
#include "pkg/json/json.h"

namespace {

// The writer's literal of s parses back as a JSON string; with strictly valid text it is s itself.
void echoes(std::string_view s, bool mustRoundTrip) {
  std::string literal;
  json::appendString(literal, s);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(literal, ec);
  FUZZ_CHECK(!ec && v.is_string());
  if (mustRoundTrip) FUZZ_CHECK(v.get_string() == s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto r = dto::Decode<dto::LoginRequest>(body)) {
    FUZZ_CHECK(!r->Account.empty() && !r->Password.empty());
    echoes(r->Account, true);
  }
  if (auto r = dto::Decode<dto::RefreshRequest>(body)) FUZZ_CHECK(!r->RefreshToken.empty());
  if (auto r = dto::Decode<dto::FavoriteAdd>(body)) {
    FUZZ_CHECK(!r->TargetType.empty() && !r->TargetUID.empty());
    for (const std::string* s : {&r->TargetType, &r->TargetUID, &r->Title, &r->Cover, &r->Brand})
      echoes(*s, true);
  }
  if (auto r = dto::Decode<dto::FavoriteCheck>(body))
    for (const std::string& id : r->IDs) echoes(id, true);
  if (auto r = dto::Decode<dto::HistoryAdd>(body)) FUZZ_CHECK(!r->TargetUID.empty());

  echoes(body, false);
  return 0;
}
