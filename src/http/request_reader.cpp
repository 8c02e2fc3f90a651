#include "http/request_reader.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

#include "pkg/text/ascii.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Step = RequestReader::Step;

namespace {

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr size_t kShortestChunkedEnd = 5;  // "0\r\n\r\n"

std::string_view pendingOf(const beast::flat_buffer& input) {
  return {static_cast<const char*>(input.data().data()), input.size()};
}

}  // namespace

size_t ReadLimits::bufferBytes() const {
  // A chunked body leaves at most a line break, a chunk-size line, its own line break and a trailer
  // section unparsed; one byte more is room for the read that shows them too long.
  return std::max(maxHeaderBytes, maxChunkLineBytes + maxTrailerBytes + 5);
}

void RequestReader::start() {
  parser_.emplace();
  parser_->body_limit(limits_.maxBodyBytes);
  parser_->on_chunk_header(chunkLines_);
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(limits_.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
  scanned_ = 0;
  headerFields_ = 0;
  bodyBytes_ = 0;
  refusal_ = {};
}

Step RequestReader::read(beast::flat_buffer& input) {
  return parser_->is_header_done() ? readBody(input) : readHeader(input);
}

// The header goes to the parser only once it is all here, up to its blank line (or past its limit): a
// parser handed part of a header decides some faults early and others only at the end, so what a
// malformed header got would hang on where its reads happened to break.
Step RequestReader::readHeader(beast::flat_buffer& input) {
  const std::string_view pending = pendingOf(input);
  const size_t end = headerEnd(pending, scanned_);
  if (end == std::string_view::npos) {
    if (pending.size() >= limits_.maxHeaderBytes) return refuseFor(bhttp::error::header_limit);
    scanned_ = pending.size() < 2 ? 0 : pending.size() - 2;
    return Step::NeedMore;
  }
  if (end > limits_.maxHeaderBytes) return refuseFor(bhttp::error::header_limit);
  const std::string_view header = pending.substr(0, end);
  if (hasFoldedLine(header)) return refuse(400, kBadRequest, kPlainText);
  beast::error_code ec;
  const size_t used = parser_->put(boost::asio::buffer(header.data(), header.size()), ec);
  if (ec && ec != bhttp::error::need_more) return refuseFor(ec);
  // The parser reads the header as ending elsewhere than at its blank line.
  if (!parser_->is_header_done() || used != header.size()) return refuse(400, kBadRequest, kPlainText);
  input.consume(used);
  return headerDone();
}

Step RequestReader::headerDone() {
  const Request& req = parser_->get();
  switch (framingOf(req)) {
    case Framing::Sound:
      break;
    case Framing::Bad:
      return refuse(400, kBadRequest, kPlainText);
    case Framing::UnknownCoding:
      return refuse(501, "501 Not Implemented", kPlainText);
  }
  if (!hostSound(req)) return refuse(400, kBadRequest, kPlainText);
  if (auto length = parser_->content_length(); length && *length > limits_.maxBodyBytes)
    return refuse(413, R"({"error":"request body too large"})", "application/json; charset=utf-8");
  headerFields_ = static_cast<size_t>(std::distance(req.begin(), req.end()));
  if (parser_->is_done()) return Step::Done;
  // The body is parsed as far as the input goes, chunk after chunk.
  parser_->eager(true);
  return Step::HeaderDone;
}

// Each limit is applied both to what the parser took whole and to what it holds back unfinished, so
// that a request is refused or not whatever pieces it came in.
Step RequestReader::readBody(beast::flat_buffer& input) {
  for (;;) {
    // The parser takes the last chunk and its trailer only at least five bytes at a time (it asserts
    // so), and that is as short as they can be: fewer bytes can never end a chunked body.
    if (parser_->chunked() && input.size() < kShortestChunkedEnd) return Step::NeedMore;
    beast::error_code ec;
    putFrom_ = static_cast<const char*>(input.data().data());
    trailerFrom_ = nullptr;
    const size_t used = parser_->put(input.data(), ec);
    const bool trailerTooLong = parser_->is_done() && trailerFrom_ != nullptr &&
                                static_cast<size_t>(putFrom_ + used - trailerFrom_) > limits_.maxTrailerBytes;
    bodyBytes_ += used;
    input.consume(used);
    if (ec && ec != bhttp::error::need_more) return refuseFor(ec);
    if (trailerTooLong) return refuse(400, kBadRequest, kPlainText);
    if (parser_->is_done()) return Step::Done;
    if (used > 0 && !ec) continue;
    // Only a chunked body leaves bytes unparsed: a chunk-size line or the last chunk's trailer section.
    if (parser_->chunked() &&
        chunkFramingTooLong(pendingOf(input), limits_.maxChunkLineBytes, limits_.maxTrailerBytes))
      return refuse(400, kBadRequest, kPlainText);
    return Step::NeedMore;
  }
}

// The line is its size's hex digits, which the parser read just before the extensions, and the
// extensions themselves.
void RequestReader::chunkLine(std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
  const char* begin = extensions.data();
  while (begin > putFrom_ && std::isxdigit(static_cast<unsigned char>(begin[-1]))) --begin;
  const char* end = extensions.data() + extensions.size();
  if (static_cast<size_t>(end - begin) > limits_.maxChunkLineBytes) {
    ec = bhttp::error::bad_chunk;
    return;
  }
  if (size == 0) trailerFrom_ = end + 2;
}

Step RequestReader::end() {
  beast::error_code ec;
  parser_->put_eof(ec);
  if (ec) return refuseFor(ec);
  return parser_->is_done() ? Step::Done : refuse(400, kBadRequest, kPlainText);
}

bool RequestReader::expectsContinue() const {
  auto expect = parser_->get()[bhttp::field::expect];
  return !expect.empty() && text::equalsIgnoreCase(expect, "100-continue");
}

Request RequestReader::release() {
  Request req = parser_->release();
  size_t kept = 0;
  for (auto it = req.begin(); it != req.end();) it = kept++ < headerFields_ ? std::next(it) : req.erase(it);
  return req;
}

Step RequestReader::refuse(int status, std::string_view body, std::string_view contentType) {
  refusal_ = {status, body, contentType};
  return Step::Refused;
}

Step RequestReader::refuseFor(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit)
    return refuse(413, R"({"error":"request body too large"})", "application/json; charset=utf-8");
  if (ec == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large", kPlainText);
  return refuse(400, kBadRequest, kPlainText);
}

}  // namespace http
