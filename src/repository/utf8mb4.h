#pragma once

#include <string_view>

namespace repository {

/// True when MariaDB's utf8mb4 can hold the text: well-formed UTF-8 up to U+10FFFF (it also
/// accepts encoded surrogates). A filter value that fails this cannot equal or be contained in any
/// stored text, so it matches no row.
bool storableText(std::string_view s);

}  // namespace repository
