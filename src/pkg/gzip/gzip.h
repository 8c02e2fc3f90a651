#pragma once

#include <string>
#include <string_view>

/// Gzip content coding for HTTP answers, on libdeflate.
namespace gzip {

/// Whether an Accept-Encoding value (all of the request's lines, joined by commas) takes gzip: named
/// ("gzip" or "x-gzip", any case) or covered by "*" with a weight above 0, and not below an explicitly
/// listed identity. An empty or malformed value takes nothing: the answer goes out as it is.
bool accepts(std::string_view acceptEncoding);

/// `data` as one gzip member, compressed at level 6 by the calling thread's own compressor.
std::string compress(std::string_view data);

}  // namespace gzip
