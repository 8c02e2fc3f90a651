#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

/// The decoded path of a request target (origin form, absolute form or "*"); "+" stays as it is.
/// nullopt when the target is malformed: empty, not starting with "/", or holding a broken escape.
std::optional<std::string> decodePath(std::string_view target);

}  // namespace http
