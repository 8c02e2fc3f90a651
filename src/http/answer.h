#pragma once

#include <string>

namespace http {

class Context;

/// Whether an answer of this status may carry a body (1xx, 204 and 304 may not).
inline bool bodyForbidden(int status) {
  return status == 204 || status == 304 || (status >= 100 && status < 200);
}

/// Writes the answer's head and, unless there is none or it is a file's, its body into `out` (whose
/// capacity is reused): status line, the context's headers, Date, Content-Length and the Connection
/// header the version and `keepAlive` call for.
void serialize(const Context& ctx, unsigned version, bool keepAlive, bool head, std::string& out);

}  // namespace http
