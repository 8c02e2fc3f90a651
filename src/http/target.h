#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

/// The length of the scheme and authority that begin an absolute-form target ("http://host:8090" of
/// "http://host:8090/a?b"); 0 for any other form. What follows them is the target's origin form.
size_t absolutePrefix(std::string_view target);

/// The decoded path of a request target (origin form, absolute form or "*"); "+" stays as it is.
/// nullopt when the target is malformed: empty, not starting with "/", or holding a broken escape.
std::optional<std::string> decodePath(std::string_view target);

}  // namespace http
