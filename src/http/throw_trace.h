#pragma once

#include <string>

namespace http {

/// The stack at the calling thread's last throw, a frame a line ("  at module(+offset)"), innermost
/// first; empty when this thread has not thrown. `addr2line -f -C -e BINARY OFFSET` names a frame.
std::string lastThrowStack();

}  // namespace http
