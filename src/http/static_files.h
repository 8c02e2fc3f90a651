#pragma once

#include <string>

#include "http/context.h"

namespace http {

/// Serves the files under root for a "*filepath" route: content type, Last-Modified, single byte
/// ranges, conditional requests, index.html for directories, never a listing, never a path outside root.
HandlerFunc StaticFiles(std::string root);

/// Content type from the file name's extension; empty when unknown.
std::string contentTypeByExtension(std::string_view name);
/// Content type sniffed from the first bytes of a file.
std::string sniffContentType(std::string_view head);
/// Lexically cleans an absolute slash path ("/a/../b/" -> "/b"); the result never climbs above "/".
std::string cleanPath(std::string_view p);

}  // namespace http
