#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/framing.h"

namespace http {

/// What one request may make its connection hold while it is read.
struct ReadLimits {
  size_t maxHeaderBytes = 64 << 10;    ///< the request line and the header fields together
  size_t maxBodyBytes = 4 << 20;       ///< the body's content, however it is framed
  size_t maxChunkLineBytes = 4 << 10;  ///< one chunk-size line with its extensions
  size_t maxTrailerBytes = 8 << 10;    ///< the trailer section after the last chunk
  /// The most unparsed bytes a connection holds at once: the size of its read buffer.
  size_t bufferBytes() const;
};

/// The answer to a request that cannot be read; the connection closes after it.
struct Refusal {
  int status = 0;
  std::string_view body;
  std::string_view contentType;
};

/// Reads one request after another from the bytes a connection receives, whatever pieces they arrive
/// in: each byte is handed to the parser once (what it took leaves the input), and every part of a
/// request is bounded by the limits, so that a read boundary never changes the request.
class RequestReader {
 public:
  enum class Step {
    NeedMore,    ///< the input ends inside the request: read more into it
    HeaderDone,  ///< the header is complete and sound, and a body follows
    Done,        ///< the request is complete
    Refused,     ///< it cannot be read: answer refusal() and close
  };

  explicit RequestReader(ReadLimits limits) : limits_(limits) {}

  /// Begins the next request.
  void start();
  /// Parses what `input` holds and removes what was used. After NeedMore, `input` holds fewer than
  /// bufferBytes() bytes.
  Step read(boost::beast::flat_buffer& input);
  /// Whether any byte of the request has been read.
  bool begun() const { return parser_->got_some(); }
  /// The peer has sent its last byte inside the request: Refused, unless that ends it.
  Step end();
  const Refusal& refusal() const { return refusal_; }
  /// After HeaderDone: the client waits for "100 Continue" before it sends the body.
  bool expectsContinue() const;
  /// Bytes of the body read so far, its framing included.
  uint64_t bodyBytes() const { return bodyBytes_; }
  /// After Done: the request, without the fields of a trailer section, which never count as headers.
  Request release();

 private:
  Step readHeader(boost::beast::flat_buffer& input);
  Step readBody(boost::beast::flat_buffer& input);
  Step headerDone();
  Step refuse(int status, std::string_view body, std::string_view contentType);
  Step refuseFor(const boost::system::error_code& ec);
  void chunkLine(std::uint64_t size, std::string_view extensions, boost::system::error_code& ec);

  // Hands each chunk-size line the parser takes to chunkLine.
  struct ChunkLines {
    RequestReader* reader;
    void operator()(std::uint64_t size, std::string_view extensions, boost::system::error_code& ec) {
      reader->chunkLine(size, extensions, ec);
    }
  };

  ReadLimits limits_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  size_t scanned_ = 0;       ///< bytes of the header that are known to hold no blank line
  size_t headerFields_ = 0;  ///< fields of the header proper; any after them came in a trailer
  uint64_t bodyBytes_ = 0;
  ChunkLines chunkLines_{this};
  const char* putFrom_ = nullptr;      ///< the input of the parser's put in progress
  const char* trailerFrom_ = nullptr;  ///< where the last chunk's line ended, in that input
  Refusal refusal_;
};

}  // namespace http
