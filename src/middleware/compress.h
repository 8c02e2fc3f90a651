#pragma once

#include <cstddef>

#include "http/context.h"

namespace middleware {

/// Smaller answers go out as they are: the gzip framing and the time would cost more than they save.
inline constexpr size_t kCompressMinBytes = 1024;

/// Whether the request's Accept-Encoding lines take gzip (none: they do not).
bool acceptsGzip(const http::Context& ctx);

/// Whether the answer in `ctx` is one to send gzip-compressed to a client that takes it: a 200 JSON
/// answer in memory, not encoded yet, of kCompressMinBytes or more.
bool compressible(const http::Context& ctx);

/// Sends compressible answers gzip-compressed when the request takes gzip, and names Accept-Encoding
/// in Vary on every 200 JSON answer, compressed or not. An answer that arrives encoded already (the
/// catalogue cache keeps the compressed bytes) passes as it is. Placed inside Conditional, so that
/// the entity tag and the If-None-Match check are those of the bytes sent.
http::HandlerFunc Compress();

}  // namespace middleware
