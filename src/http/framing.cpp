/*
 * Checks on the raw shape of a request that decide whether its head and body can be read in one
 * way only. Some work on the parsed message, the others on bytes still in the buffer, before or
 * while the parser consumes them. They keep no state, so a caller reading piece by piece passes in
 * its own position and limits.
 */
#include "http/framing.h"

#include <cctype>
#include <vector>

#include "pkg/text/ascii.h"
#include "pkg/text/space.h"

namespace http {

namespace bhttp = boost::beast::http;

Framing framingOf(const Request& req) {
  auto codings = req.equal_range(bhttp::field::transfer_encoding);
  if (codings.first == codings.second) return Framing::Sound;
  if (req.version() < 11 || req.find(bhttp::field::content_length) != req.end()) return Framing::Bad;
  std::vector<std::string_view> list;
  for (auto it = codings.first; it != codings.second; ++it) {
    // Repeated header lines count as one list, in order, and empty elements are skipped:
    // "chunked," still gives one coding.
    std::string_view value = it->value();
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view coding = text::trimAsciiSpace(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      if (!coding.empty()) list.push_back(coding);
    }
  }
  if (list.empty() || !text::equalsIgnoreCase(list.back(), "chunked")) return Framing::Bad;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (text::equalsIgnoreCase(list[i], "chunked")) return Framing::Bad;
  // "gzip, chunked" is well delimited but has a coding not decoded here, so it is reported apart
  // from Bad.
  return list.size() == 1 ? Framing::Sound : Framing::UnknownCoding;
}

bool hostSound(const Request& req) {
  const size_t hosts = req.count(bhttp::field::host);
  return hosts == 1 || (hosts == 0 && req.version() < 11);
}

size_t headerEnd(std::string_view bytes, size_t from) {
  // In "a\r\n\r\n" the first line feed is at 2 and the result is 5. The match starts at the line
  // feed before the empty line, so a caller resuming after more bytes arrive must step back two
  // bytes, or a split "\n\r" + "\n" is missed.
  for (size_t i = bytes.find('\n', from); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

bool hasFoldedLine(std::string_view header) {
  // A line feed that is the last byte ends the loop, as no line follows it.
  for (size_t i = header.find('\n'); i != std::string_view::npos && i + 1 < header.size();
       i = header.find('\n', i + 1))
    if (header[i + 1] == ' ' || header[i + 1] == '\t') return true;
  return false;
}

bool chunkFramingTooLong(std::string_view pending, size_t maxLineBytes, size_t maxTrailerBytes) {
  // The line break that ends a chunk's data waits with the next chunk-size line.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const size_t lineEnd = pending.find("\r\n");
  // A last carriage return may begin the line break.
  if (lineEnd == std::string_view::npos)
    return pending.size() - (pending.ends_with('\r') ? 1 : 0) > maxLineBytes;
  if (lineEnd > maxLineBytes) return true;
  // Only the last chunk (size 0) leaves bytes after its line unparsed: its trailer section.
  const std::string_view line = pending.substr(0, lineEnd);
  const size_t digits = line.find_first_not_of('0');
  // The size is zero when only zeros come before the end or a non-hex byte: "000" and "0;x=1" are
  // last chunks, "0a" is ten bytes of data and "5" has no leading zero.
  const bool last = digits != 0 && (digits == std::string_view::npos ||
                                    !std::isxdigit(static_cast<unsigned char>(line[digits])));
  // The 2 is the line break after the size line, which does not count as trailer.
  return last && pending.size() - lineEnd - 2 > maxTrailerBytes;
}

}  // namespace http
