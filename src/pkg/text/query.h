#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

/// Decoded key and value pairs of a query, in the order sent.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct ParsedQuery {
  QueryPairs pairs;
  bool broken = false;  ///< a pair held a broken escape and was left out
};

/// Splits a raw query at "&" into pairs, each decoded with "+" as a space; a part without "=" has
/// an empty value and empty parts are skipped. Readers of parameters take the pairs left; callers
/// that must not rewrite what they cannot read check `broken`.
ParsedQuery parseQuery(std::string_view raw);

}  // namespace text
