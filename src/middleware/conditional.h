#pragma once

#include <cstdint>

#include "http/context.h"

namespace middleware {

/// What a catalogue answer depends on besides its path and query.
struct AnswerDependsOn {
  bool locale = false;      ///< Accept-Language chooses the locale when the query names none
  bool laterPages = false;  ///< page 2 and later are served to signed-in users only
};

/// Conditional GET for a catalogue or feed route: a 200 answer gets its ETag (the cache's when it
/// served or kept the answer, else a digest of the bytes sent, compressed or not), Cache-Control and Vary, and becomes a 304
/// without a body when If-None-Match names that tag. Other answers pass untouched.
/// `maxAge` 0 makes clients revalidate every time ("no-cache"); pages that need a signed-in user are
/// "private" so that no shared cache hands them to someone else.
http::HandlerFunc Conditional(int64_t maxAge, AnswerDependsOn dependsOn);

/// Answers that belong to one user (sign-in, sessions, favorites, history): never stored anywhere,
/// since they carry tokens and personal data and cannot be revalidated.
http::HandlerFunc PrivateAnswers();

}  // namespace middleware
