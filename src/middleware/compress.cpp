#include "middleware/compress.h"

#include <string>

#include "middleware/vary.h"
#include "pkg/gzip/gzip.h"
#include "pkg/text/ascii.h"

namespace middleware {

namespace {

bool isJSONAnswer(const http::Context& ctx) {
  constexpr std::string_view kJSON = "application/json";
  std::string_view type = ctx.responseHeader("Content-Type");
  return ctx.status() == 200 && !ctx.fileBody() && type.size() >= kJSON.size() &&
         text::equalsIgnoreCase(type.substr(0, kJSON.size()), kJSON);
}

}  // namespace

bool acceptsGzip(const http::Context& ctx) {
  // A list may be split over several lines; joined only in that rare case.
  std::string joined;
  std::string_view first;
  int lines = 0;
  for (const auto& [name, value] : ctx.requestHeaders()) {
    if (!text::equalsIgnoreCase(name, "Accept-Encoding")) continue;
    if (++lines == 1) {
      first = value;
      continue;
    }
    if (lines == 2) joined = first;
    joined += ",";
    joined += value;
  }
  return gzip::accepts(lines > 1 ? std::string_view(joined) : first);
}

bool compressible(const http::Context& ctx) {
  return isJSONAnswer(ctx) && ctx.responseHeader("Content-Encoding").empty() &&
         ctx.responseBody().size() >= kCompressMinBytes;
}

http::HandlerFunc Compress() {
  return [](http::Context& ctx) {
    ctx.next();
    if (!isJSONAnswer(ctx)) return;
    addVary(ctx, "Accept-Encoding");
    if (!compressible(ctx) || !acceptsGzip(ctx)) return;
    ctx.responseBody() = gzip::compress(ctx.responseBody());
    ctx.setHeader("Content-Encoding", "gzip");
    // A tag set inside named the plain bytes; Conditional tags the compressed ones.
    ctx.removeHeader("ETag");
  };
}

}  // namespace middleware
