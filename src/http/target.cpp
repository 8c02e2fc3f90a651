#include "http/target.h"

#include "pkg/text/percent.h"

namespace http {

std::optional<std::string> decodePath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  if (target.empty()) return std::nullopt;
  if (target == "*") return std::string("*");
  if (target.front() != '/') return std::nullopt;
  return text::percentDecode(target, text::Plus::kLiteral);
}

}  // namespace http
