/*
 * Turns a finished Context into the bytes that go out on the connection. The output buffer is
 * sized first, then the status line, headers, body length, connection choice and body are appended
 * in wire order. The Context is only read, so handlers must have set everything before this runs.
 */
#include "http/answer.h"

#include <boost/beast/http/status.hpp>

#include "http/context.h"
#include "pkg/text/ascii.h"
#include "pkg/timefmt/second_cache.h"

namespace http {

namespace {

namespace bhttp = boost::beast::http;

const std::string& httpDate() {
  thread_local timefmt::SecondCache cache(timefmt::kHttpDate, timefmt::Zone::kUtc);
  return cache.now();
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

void serialize(const Context& ctx, unsigned version, bool keepAlive, bool head, std::string& out) {
  int status = ctx.status();
  const std::string& body = ctx.responseBody();
  const auto& file = ctx.fileBody();
  // Reserved whole: growing while appending would copy the body and could push the capacity past
  // what a connection keeps, so that every large answer allocated fresh pages again.
  size_t size = 160 + body.size();  // status line, Date, Content-Length, Connection
  // The four extra bytes are the ": " and the line break that appendHeader puts around each pair.
  for (const auto& [name, value] : ctx.responseHeaders()) size += name.size() + value.size() + 4;
  out.clear();
  out.reserve(size);
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  out.append(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
  out.append("\r\n");
  std::string_view explicitLength;
  for (const auto& [name, value] : ctx.responseHeaders()) {
    // Held back rather than copied, so that the answer carries a single length, chosen below.
    if (text::equalsIgnoreCase(name, "Content-Length")) {
      explicitLength = value;
      continue;
    }
    appendHeader(out, name, value);
  }
  appendHeader(out, "Date", httpDate());
  if (!bodyForbidden(status)) {
    // A file's length comes first, as its body text is empty. On HEAD a handler may announce a
    // length without building the body: a header of 5120 with an empty body is sent as 5120. On
    // other methods the real body size overrides the header.
    if (file)
      appendHeader(out, "Content-Length", std::to_string(file->length()));
    else if (head && !explicitLength.empty())
      appendHeader(out, "Content-Length", explicitLength);
    else
      appendHeader(out, "Content-Length", std::to_string(body.size()));
  }
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
  // departure from the default is written.
  if (!keepAlive && version != 10) appendHeader(out, "Connection", "close");
  if (keepAlive && version == 10) appendHeader(out, "Connection", "keep-alive");
  out.append("\r\n");
  if (!head && !bodyForbidden(status)) out.append(body);
}

}  // namespace http
