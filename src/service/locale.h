#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace service {

/// "cn" when locale is exactly "cn", otherwise "en". The result points at a string literal.
std::string_view normalizeLocale(std::string_view locale);

/// The text of one bilingual field: the locale's own text, or the other one when that is empty.
std::string pickLocale(std::string_view locale, std::string_view en, std::string_view cn);
/// The same, taking the chosen text from a record that is being consumed (strings passed with
/// std::move only: the constraint keeps copies of lvalues and of other text types on the one above).
template <class S>
  requires std::same_as<S, std::string>
std::string pickLocale(std::string_view locale, S&& en, S&& cn) {
  if (normalizeLocale(locale) == "cn") return std::move(cn.empty() ? en : cn);
  return std::move(en.empty() ? cn : en);
}

/// The request's locale from its "locale" parameter (first value, when present) and its
/// Accept-Language header: "cn" or "en". The result points at a string literal.
std::string_view localeFrom(const std::optional<std::string>& localeParam, std::string_view acceptLanguage);

}  // namespace service
