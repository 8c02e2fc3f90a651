/*
 * Decides between Chinese and English for a request and picks the matching text of bilingual
 * fields.
 */
#include "service/locale.h"

#include <algorithm>

#include "pkg/text/space.h"

namespace service {

namespace {

constexpr std::string_view kCn = "cn";
constexpr std::string_view kEn = "en";

// Only ASCII letters matter for the tags compared here.
std::string lowerTrimmed(std::string_view s) {
  std::string out(text::trimUnicodeSpace(s));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

// The match is exact: "CN" or "zh" gives "en", so raw client input belongs in localeFrom first.
std::string_view normalizeLocale(std::string_view locale) { return locale == kCn ? kCn : kEn; }

std::string pickLocale(std::string_view locale, std::string_view en, std::string_view cn) {
  if (normalizeLocale(locale) == kCn) return std::string(cn.empty() ? en : cn);
  return std::string(en.empty() ? cn : en);
}

// A parameter that is neither "cn" nor "en" after trimming and lowercasing, such as "fr", is
// passed over and the header decides. For "fr-FR, zh-CN;q=0.5, en" the first tag matches nothing
// and the second gives "cn".
std::string_view localeFrom(const std::optional<std::string>& localeParam, std::string_view acceptLanguage) {
  if (localeParam) {
    const std::string v = lowerTrimmed(*localeParam);
    if (v == kCn) return kCn;
    if (v == kEn) return kEn;
  }
  // The first Chinese or English tag decides; quality weights are ignored.
  while (!acceptLanguage.empty()) {
    const size_t comma = acceptLanguage.find(',');
    std::string_view piece = acceptLanguage.substr(0, comma);
    // Dropping the piece before it is tested makes the loop end; without a comma this was the last
    // piece.
    acceptLanguage = comma == std::string_view::npos ? std::string_view() : acceptLanguage.substr(comma + 1);
    const std::string tag = lowerTrimmed(piece.substr(0, piece.find(';')));
    if (tag == "zh" || tag.starts_with("zh-")) return kCn;
    if (tag.starts_with("en")) return kEn;
  }
  return kEn;
}

}  // namespace service
