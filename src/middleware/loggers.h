#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/context.h"

namespace middleware {

/// The feed server's request log: one line per request on standard output, after the request,
/// with the value of a "token" query parameter masked.
http::HandlerFunc ssgLogger();

/// The query as the feed log shows it: unchanged without a non-empty "token" parameter; with one,
/// every token value replaced by "***" and the query written again in the standard form (sorted
/// by name, percent-encoded); "***" when the query does not parse (a broken escape).
std::string maskTokenQuery(std::string_view rawQuery);

/// One feed log line, line break included: "[SSG] time | status | latency | client | method path?query".
/// Control characters in the path are written as %XX so that a request cannot forge log lines.
std::string ssgLogLine(std::string_view timestamp, int status, std::chrono::nanoseconds latency,
                       std::string_view client, std::string_view method, std::string_view path,
                       std::string_view query);

}  // namespace middleware
