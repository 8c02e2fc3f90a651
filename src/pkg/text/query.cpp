/*
 * Cuts the raw text at "&" and "=" before decoding, so an escaped %26 or %3D stays inside its key
 * or value.
 */
#include "pkg/text/query.h"

#include "pkg/text/percent.h"

namespace text {

ParsedQuery parseQuery(std::string_view raw) {
  ParsedQuery parsed;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    const std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
    const size_t eq = part.find('=');
    auto key = percentDecode(part.substr(0, eq), Plus::kSpace);
    auto value =
        percentDecode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1), Plus::kSpace);
    if (!key || !value) {
      parsed.broken = true;
      continue;
    }
    parsed.pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return parsed;
}

}  // namespace text
