#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string_view>

namespace http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

enum class Framing { Sound, Bad, UnknownCoding };

/// How the body of a request is delimited must be read one way only, or a peer in front of us could
/// read another request into it: a transfer coding list must end in a single "chunked", cannot come with
/// a length or in HTTP/1.0. Codings other than chunked are not decoded here.
Framing framingOf(const Request& req);

/// An HTTP/1.1 request names exactly one Host, and no request names two (RFC 9112, section 3.2).
bool hostSound(const Request& req);

/// Where a header block ends: just after the line feed that ends its first empty line ("\r\n" or a
/// bare "\n"); npos when there is none yet. The search starts at `from`, before which none was found.
size_t headerEnd(std::string_view bytes, size_t from);

/// Whether a header block begins a line with white space, which continues the line before it (obsolete
/// line folding) and which peers may join differently.
bool hasFoldedLine(std::string_view header);

/// Whether the unparsed bytes of a chunked body, which the parser holds until a chunk-size line (with
/// its extensions) or the trailer section after the last chunk is complete, are past their limits.
bool chunkFramingTooLong(std::string_view pending, size_t maxLineBytes, size_t maxTrailerBytes);

}  // namespace http
