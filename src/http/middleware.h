#pragma once

#include <chrono>
#include <string>

#include "http/context.h"
#include "http/router.h"

namespace http {

/// A duration in the short form "1.234ms", "56µs", "1m30.5s".
std::string formatDuration(std::chrono::nanoseconds d);

/// Local time as "2006/01/02 - 15:04:05".
std::string logTimestamp();

/// One line per request on standard output: time, status, latency, client, method, path and query.
HandlerFunc Logger();

/// Turns a fault in a later handler into a 500 with an empty body and a report on standard error.
HandlerFunc Recovery(Mode mode);

}  // namespace http
