#pragma once

#include <string>
#include <string_view>

namespace cache {

/// A strong entity tag of an answer body: a quoted digest, equal exactly when the bytes are equal
/// (within the digest's collision resistance), so that clients can revalidate without a body.
std::string etagOf(std::string_view body);

/// Whether an If-None-Match value (a list of entity tags, or "*") names `etag`. Weak tags count as
/// their strong form: RFC 9110 compares If-None-Match weakly, and a proxy that compresses weakens tags.
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace cache
