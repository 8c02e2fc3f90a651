/*
 * Drives a RequestReader with HTTP byte streams and writes what it yields as text, so that two
 * runs can be compared as plain strings. transcript does the reading, while cutAt and bytewise
 * decide how a stream is split before it gets there. One test checks each stream against itself
 * under different splits, the other checks chosen streams against written results. The pieces are
 * views, so the string they were cut from must outlive the call.
 */
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using http::RequestReader;
using Step = RequestReader::Step;

// Small limits, so that the cases can cross them.
constexpr http::ReadLimits kLimits{
    .maxHeaderBytes = 1024, .maxBodyBytes = 4096, .maxChunkLineBytes = 64, .maxTrailerBytes = 128};

// What a connection makes of a byte stream that arrives in `pieces`, read as the server reads: into a
// buffer of the reader's size, no more at a time than it has room for. One line per request: its
// method, target, header fields and body, or the refusal that ends the connection.
std::string transcript(const std::vector<std::string_view>& pieces) {
  RequestReader reader(kLimits);
  boost::beast::flat_buffer buffer(kLimits.bufferBytes());
  std::string out;
  reader.start();
  bool refused = false;
  // Runs the reader until it wants more bytes or refuses. One read can hold several requests back
  // to back, so a finished request continues the loop instead of leaving it.
  auto parse = [&] {
    for (;;) {
      switch (reader.read(buffer)) {
        case Step::NeedMore:
          // If the reader asked for more with a full buffer, the next read would have no room and
          // the connection could not go on.
          EXPECT_LT(buffer.size(), kLimits.bufferBytes());
          return;
        case Step::HeaderDone:
          // The marker is written before the body is read, so its place in the text shows the
          // order. A HeaderDone reported twice for one request would show as a second marker.
          if (reader.expectsContinue()) out += "[100 Continue]\n";
          continue;
        case Step::Done: {
          auto req = reader.release();
          out += std::string(req.method_string()) + " " + std::string(req.target()) + " |";
          for (const auto& field : req)
            out += " " + std::string(field.name_string()) + "=" + std::string(field.value());
          out += " | " + req.body() + "\n";
          // Bytes of the next request may already be in the buffer; they stay there, and the
          // restarted reader takes them on the next turn.
          reader.start();
          continue;
        }
        case Step::Refused:
          out += "refused " + std::to_string(reader.refusal().status) + "\n";
          // Stops the feeding loops as well and skips the end-of-stream check, so nothing after a
          // refusal reaches the text.
          refused = true;
          return;
      }
    }
  };
  for (std::string_view piece : pieces) {
    while (!piece.empty() && !refused) {
      // A piece larger than the free room goes in over several turns, so even a stream passed
      // whole may be read in parts.
      const size_t n = std::min(piece.size(), buffer.max_size() - buffer.size());
      EXPECT_GT(n, 0u) << "no room to read into";
      // EXPECT_GT only records the failure. Without this return the piece would never shrink and
      // the loop would not end.
      if (n == 0) return out + "stuck\n";
      std::memcpy(buffer.prepare(n).data(), piece.data(), n);
      buffer.commit(n);
      piece.remove_prefix(n);
      parse();
    }
  }
  // The stream has ended. Between requests that adds nothing, but two bytes of a declared
  // four-byte body give "end: refused 400".
  if (!refused && reader.begun()) {
    if (reader.end() == Step::Refused)
      out += "end: refused " + std::to_string(reader.refusal().status) + "\n";
  }
  return out;
}

// Sorts its own copy of the cuts and returns one piece more than there are cuts: "abcdef" at 4, 2,
// 4 gives "ab", "cd", "" and "ef". transcript skips the empty piece. A cut past the end makes
// substr throw.
std::vector<std::string_view> cutAt(std::string_view s, std::vector<size_t> cuts) {
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t cut : cuts) {
    pieces.push_back(s.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(s.substr(from));
  return pieces;
}

std::vector<std::string_view> bytewise(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i < s.size(); ++i) pieces.push_back(s.substr(i, 1));
  return pieces;
}

// Chunk sizes are hexadecimal: 000A is the ten bytes of ", chunked!". The first size line carries
// an extension, and the trailer names fields that must not turn up among the headers.
const std::string kChunked =
    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;name=value\r\nhello\r\n000A\r\n, chunked!\r\n0\r\nX-Forwarded-For: 6.6.6.6\r\nAuthorization: "
    "forged\r\n\r\n";

// Streams of every kind a connection meets, besides the fuzz corpus.
std::vector<std::string> streams() {
  // Some of these cross a limit, such as 2000 header bytes against 1024. "cut short" is nine
  // bytes, so it completes the body of /i but not that of /j.
  std::vector<std::string> s = {
      "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nUser-Agent: t\r\nAccept: */*\r\nX-A: b\r\n\r\n",
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\nPOST /c HTTP/1.1\r\nHost: x\r\n"
      "Content-Length: 5\r\n\r\nhelloGET /d HTTP/1.0\r\n\r\n",
      kChunked + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
      "POST /f HTTP/1.1\r\nHost: x\r\nX-Fold: a\r\n b\r\nContent-Length: 1\r\n\r\nz",
      "GET /g HTTP/1.1\r\nHost: x\r\n" + std::string(2000, 'h') + "\r\n\r\n",
      "POST /h HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(200, 'e') +
          "\r\na\r\n0\r\n\r\n",
      "POST /i HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\ncut short",
      "POST /j HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\ncut short",
  };
  const std::filesystem::path corpus = SOURCE_DIR "/fuzz/corpus/http";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) files.push_back(entry.path());
  // Directory order is unspecified. Sorting gives each stream the same random cuts on every run
  // over the same files.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // Binary mode keeps the CR LF pairs as they are on platforms that translate line ends.
    std::ifstream in(file, std::ios::binary);
    s.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return s;
}

// The property: however a stream is cut into reads, down to a byte a read, it makes the same requests
// and the same refusals as when it arrives whole.
TEST(RequestReaderTest, ReadBoundariesNeverChangeWhatIsRead) {
  const auto all = streams();
  ASSERT_GT(all.size(), 100u) << "the fuzz corpus is missing";
  std::mt19937 random(20261218);
  for (const std::string& stream : all) {
    const std::string whole = transcript({stream});
    // A shorter stream has no inner place to cut, and a size of one would make the modulo below
    // divide by zero.
    if (stream.size() < 2) continue;
    for (int round = 0; round < 8; ++round) {
      std::vector<size_t> cuts(1 + random() % 6);
      // Gives 1 to size - 1, so no cut falls on either end; repeated cuts are harmless.
      for (size_t& cut : cuts) cut = 1 + random() % (stream.size() - 1);
      ASSERT_EQ(transcript(cutAt(stream, cuts)), whole) << stream.substr(0, 200);
    }
    if (stream.size() <= 4096) {
      ASSERT_EQ(transcript(bytewise(stream)), whole) << stream.substr(0, 200);
    }
  }
}

TEST(RequestReaderTest, WhatARequestLooksLikeWhenRead) {
  // Several cases sit right at a limit. Chunks of 0x800 and 0x801 bytes add up to 4097, one over,
  // and are refused at the second size line, before its data. A chunk line of 2 + 62 characters is
  // exactly 64, its line end not counted. The trailer does count line ends: 3 + 121 + 2 + 2 is
  // 128.
  const struct Case {
    std::string name, stream, want;
  } cases[] = {
      {"trailer fields are dropped, never headers", kChunked,
       "POST /a | Host=x Transfer-Encoding=chunked | hello, chunked!\n"},
      {"100-continue is asked for before the body",
       "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
       "[100 Continue]\nPOST /e | Host=x Expect=100-continue Content-Length=3 | abc\n"},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX: y\r\n\r\n", "refused 400\n"},
      {"two Hosts", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", "refused 400\n"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "GET / | | \n"},
      {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n\tb\r\n\r\n", "refused 400\n"},
      {"a body cut short", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab", "end: refused 400\n"},
      {"declared body too large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n",
       "refused 413\n"},
      {"chunks past the body limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'a') +
           "\r\n801\r\n",
       "refused 413\n"},
      {"header past its limit", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(1100, 'a') + "\r\n\r\n",
       "refused 431\n"},
      // Many short lines, each taken by the parser as it comes, still count against one limit.
      {"many short header lines",
       "GET / HTTP/1.1\r\nHost: x\r\n" +
           [] {
             std::string lines;
             // Six bytes a line, 1200 in all against a limit of 1024.
             for (int i = 0; i < 200; ++i) lines += "X: y\r\n";
             return lines;
           }() +
           "\r\n",
       "refused 431\n"},
      {"endless chunk line",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'a'),
       "refused 400\n"},
      {"chunk line of leading zeros",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(80, '0') +
           "1\r\na\r\n0\r\n\r\n",
       "refused 400\n"},
      {"chunk line at its limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(62, 'a') +
           "\r\nz\r\n0\r\n\r\n",
       "POST / | Host=x Transfer-Encoding=chunked | z\n"},
      {"the last chunk's line too long, its trailer unfinished",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0;" + std::string(100, 'e') +
           "\r\nX: y\r\n",
       "refused 400\n"},
      {"endless trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(5000, 'a'),
       "refused 400\n"},
      {"trailer past its limit, complete",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(130, 'a') +
           "\r\n\r\n",
       "refused 400\n"},
      {"trailer at its limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(121, 'a') +
           "\r\n\r\n",
       "POST / | Host=x Transfer-Encoding=chunked | \n"},
      {"a coding we do not decode",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "refused 501\n"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch, unlike the ASSERT in the test above.
    EXPECT_EQ(transcript({c.stream}), c.want) << c.name;
    // The same, read a byte at a time: the limits hold however the bytes come.
    EXPECT_EQ(transcript(bytewise(c.stream)), c.want) << c.name << ", a byte a read";
  }
}

}  // namespace
