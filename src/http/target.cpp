/*
 * Turns a request target into its decoded path: the absolute-form prefix goes first, then the
 * query is cut, and only then are escapes decoded, so an escaped "?" (%3F) stays in the path.
 */
#include "http/target.h"

#include "pkg/text/ascii.h"
#include "pkg/text/percent.h"

namespace http {

size_t absolutePrefix(std::string_view target) {
  size_t scheme = 0;
  if (target.size() >= 7 && text::equalsIgnoreCase(target.substr(0, 7), "http://"))
    scheme = 7;
  else if (target.size() >= 8 && text::equalsIgnoreCase(target.substr(0, 8), "https://"))
    scheme = 8;
  else
    return 0;
  const size_t end = target.find_first_of("/?", scheme);
  return end == std::string_view::npos ? target.size() : end;
}

std::optional<std::string> decodePath(std::string_view target) {
  if (size_t prefix = absolutePrefix(target); prefix > 0) {
    target.remove_prefix(prefix);
    if (target.empty() || target.front() == '?') return std::string("/");
  }
  target = target.substr(0, target.find('?'));
  if (target.empty()) return std::nullopt;
  if (target == "*") return std::string("*");
  if (target.front() != '/') return std::nullopt;
  return text::percentDecode(target, text::Plus::kLiteral);
}

}  // namespace http
