#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/context.h"
#include "http/route_tree.h"

namespace http {

/// A duration in the short form "1.234ms", "56µs", "1m30.5s".
std::string formatDuration(std::chrono::nanoseconds d);

/// Local time as "YYYY/MM/DD - HH:MM:SS", the layout of the feed log.
std::string logTimestamp();

/// The start of a report of an unexpected failure: "[fault] TIME request failed unexpectedly: WHAT",
/// then the stack where it was thrown.
std::string faultReport(std::string_view what);

/// The request log line: "[request] TIME STATUS METHOD TARGET LATENCY ms CLIENT", the status coloured
/// when `colour` is set. Bytes of the target outside printable ASCII are written as %XX.
std::string requestLogLine(std::string_view timestamp, int status, std::chrono::nanoseconds latency,
                           std::string_view client, std::string_view method, std::string_view target,
                           bool colour);

/// One line per request on standard output: time, status, latency, client, method, path and query.
HandlerFunc Logger();

/// Turns a fault in a later handler into a 500 with an empty body and a report on standard error.
HandlerFunc Recovery(Mode mode);

}  // namespace http
