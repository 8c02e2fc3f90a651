#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "database/args.h"

namespace database {

/// Appends a string as a quoted SQL literal.
using QuoteFunc = std::function<void(std::string& out, std::string_view text)>;

/// Appends `sql` to `out` with every "?" outside quotes replaced by its argument: integers as
/// decimal literals, strings through `quote`, lists as "(a, b)" (or bare "a, b" when the "?" already
/// stands in parentheses) and an empty list as NULL, which matches nothing. The error says how the
/// placeholders and the arguments disagree.
std::expected<void, std::string> Expand(std::string_view sql, const Args& args, const QuoteFunc& quote,
                                        std::string& out);

/// The client library's escaping for a UTF-8 connection, for the SQL log.
void QuoteForLog(std::string& out, std::string_view text);

}  // namespace database
