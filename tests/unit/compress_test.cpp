// Gzip answers through a router as the server runs them: which answers are compressed, and the
// catalogue cache's compressed copy, made once at fill and served on every hit.
#include "middleware/compress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/etag.h"
#include "cache/store.h"
#include "http/route_tree.h"
#include "middleware/cache.h"
#include "middleware/conditional.h"
#include "support/gunzip.h"
#include "support/request.h"

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kJSON = "application/json; charset=utf-8";

// A JSON body of exactly `size` bytes.
std::string jsonOf(size_t size) { return "{\"data\":\"" + std::string(size - 11, 'a') + "\"}"; }

// Sends one GET through the engine and hands back the finished context, from which the tests read
// status, headers and body. The probe has to run before serve(), since a cached answer may be
// found there.
std::unique_ptr<http::Context> serve(const http::Engine& engine, const Headers& headers) {
  auto ctx = std::make_unique<http::Context>();
  testing_support::makeRequest(*ctx, "GET", "/answer", headers);
  engine.placementFor(*ctx);  // runs the cache's probe, as the server does
  engine.serve(*ctx);
  return ctx;
}

// An answer is compressed when it has status 200, is JSON, is at least 1024 bytes long and goes to
// a client that takes gzip. The sizes 1023 and 1024 stand on either side of that limit.
TEST(CompressTest, WhatIsCompressed) {
  struct Case {
    int status;
    std::string contentType;
    size_t size;
    Headers headers;
    bool compressed;
    // Vary is expected on JSON answers with status 200 even when they go out plain, because
    // another client could get the same answer compressed. The text and the 404 answers do not
    // depend on the request's coding and carry no Vary.
    bool varies;
  };
  // The other header sets in the table show that several Accept-Encoding lines are read together,
  // whatever the case of the name, and that q=0 refuses gzip even after a line that offers it.
  const Headers gzip = {{"Accept-Encoding", "gzip"}};
  for (const Case& c : std::vector<Case>{
           {200, std::string(kJSON), 1024, gzip, true, true},
           {200,
            "Application/JSON",
            4096,
            {{"Accept-Encoding", "br"}, {"accept-encoding", "gzip"}},
            true,
            true},
           {200, std::string(kJSON), 1023, gzip, false, true},
           {200, std::string(kJSON), 4096, {}, false, true},
           {200, std::string(kJSON), 4096, {{"Accept-Encoding", "gzip;q=0"}}, false, true},
           {200,
            std::string(kJSON),
            4096,
            {{"Accept-Encoding", "gzip"}, {"Accept-Encoding", "*;q=0, gzip;q=0"}},
            false,
            true},
           {200, "text/plain", 4096, gzip, false, false},
           {404, std::string(kJSON), 4096, gzip, false, false},
       }) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.contentType << " " << c.size << " bytes, "
                                    << (c.headers.empty() ? "" : c.headers.back().second));
    http::Engine engine(http::Mode::Test);
    // The frame around the padding takes 11 bytes, so a size of 1024 means 1013 letters and the
    // limit is met to the byte.
    const std::string body = jsonOf(c.size);
    engine.root().GET("/answer", {middleware::Compress(),
                                  [&](http::Context& ctx) { ctx.respond(c.status, c.contentType, body); }});
    auto ctx = serve(engine, c.headers);
    EXPECT_EQ(ctx->status(), c.status);
    EXPECT_EQ(ctx->responseHeader("Vary"), c.varies ? "Accept-Encoding" : "");
    EXPECT_EQ(ctx->responseHeader("Content-Encoding"), c.compressed ? "gzip" : "");
    // A compressed body is unpacked before it is compared, so the check is on what the client ends
    // up with, not on one exact gzip output.
    EXPECT_EQ(c.compressed ? testing_support::gunzip(ctx->responseBody()) : ctx->responseBody(), body);
  }
}

TEST(CompressTest, TheCacheKeepsTheCompressedBytes) {
  cache::Store store(1h, 1 << 20);
  const std::string body = jsonOf(5000);
  int handled = 0;
  http::Engine engine(http::Mode::Test);
  auto key = [](const http::Context&) -> std::optional<std::string> { return "k"; };
  // The order matters. The cache sits next to the handler and can answer in its place; Compress
  // wraps it and can use the copy the cache kept; Conditional is outermost and so compares the tag
  // of the answer in its final coding.
  engine.root().GET(
      "/answer",
      {middleware::Conditional(0, {}), middleware::Compress(), middleware::Cache(store, "r", key),
       [&](http::Context& ctx) {
         ++handled;
         ctx.respond(200, kJSON, body);
       }},
      middleware::CacheProbe(store, "r", key));
  const Headers gzip = {{"Accept-Encoding", "gzip"}};

  // The miss that fills: the plain answer, kept with its compressed copy, counted in the budget.
  auto plain = serve(engine, {});
  EXPECT_EQ(plain->responseBody(), body);
  EXPECT_EQ(plain->responseHeader("ETag"), cache::etagOf(body));
  EXPECT_GT(store.bytes(), body.size() + 100);

  // Hits in both codings: the handler does not run again, the compressed copy has a tag of its own.
  auto packed = serve(engine, gzip);
  // The entry was filled by a request that did not accept gzip, yet it can serve this one: the
  // compressed copy was made at that fill.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(packed->responseHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(packed->responseHeader("Vary"), "Accept-Encoding");
  EXPECT_EQ(testing_support::gunzip(packed->responseBody()), body);
  const std::string gzipTag(packed->responseHeader("ETag"));
  // The tag is computed from the compressed bytes, so it differs from the plain answer's and names
  // exactly what was sent.
  EXPECT_EQ(gzipTag, cache::etagOf(packed->responseBody()));
  EXPECT_EQ(serve(engine, gzip)->responseBody(), packed->responseBody());
  auto again = serve(engine, {});
  EXPECT_EQ(again->responseBody(), body);
  EXPECT_EQ(again->responseHeader("Content-Encoding"), "");
  EXPECT_EQ(handled, 1);

  // Revalidation compares the tag of the coding the request gets.
  auto revalidated = serve(engine, {{"Accept-Encoding", "gzip"}, {"If-None-Match", gzipTag}});
  EXPECT_EQ(revalidated->status(), 304);
  EXPECT_EQ(revalidated->responseHeader("ETag"), gzipTag);
  // A 304 carries no body, so it names no coding, though it still repeats the tag.
  EXPECT_EQ(revalidated->responseHeader("Content-Encoding"), "");
  // The tag of one coding does not match in the other, in either direction: a client holding the
  // gzip bytes that now asks for plain ones gets a full 200, and so does the reverse below.
  EXPECT_EQ(serve(engine, {{"If-None-Match", gzipTag}})->status(), 200);
  EXPECT_EQ(serve(engine, {{"Accept-Encoding", "gzip"}, {"If-None-Match", cache::etagOf(body)}})->status(),
            200);
}

// A miss compresses the bytes it keeps: the first client that takes gzip gets the kept copy.
TEST(CompressTest, AFillServesTheKeptCompressedCopy) {
  cache::Store store(1h, 1 << 20);
  const std::string body = jsonOf(3000);
  http::Engine engine(http::Mode::Test);
  auto key = [](const http::Context&) -> std::optional<std::string> { return "k"; };
  engine.root().GET(
      "/answer",
      {middleware::Conditional(0, {}), middleware::Compress(), middleware::Cache(store, "r", key),
       [&](http::Context& ctx) { ctx.respond(200, kJSON, body); }},
      middleware::CacheProbe(store, "r", key));
  // The cache is empty, so this request runs the handler and fills the entry, while the next one
  // is a hit.
  auto first = serve(engine, {{"Accept-Encoding", "gzip"}});
  auto hit = serve(engine, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(first->responseHeader("Content-Encoding"), "gzip");
  // Equal bytes and equal tags show that the fill sends the copy it stored. A client can therefore
  // revalidate its first answer against later hits.
  EXPECT_EQ(first->responseBody(), hit->responseBody());
  EXPECT_EQ(first->responseHeader("ETag"), hit->responseHeader("ETag"));
  EXPECT_EQ(first->responseHeader("Vary"), "Accept-Encoding");
}

}  // namespace
