/*
 * Checks the helpers that handlers and middleware build on: page counts, JSON envelopes, typed
 * query parameters and the CORS headers. Most tests fill a Context through makeRequest and call a
 * helper on it directly, then read the response back from the same Context. The CORS tests send
 * the request through an Engine instead, because they must also see whether the route's handler
 * ran.
 */
#include <gtest/gtest.h>

#include "handler/helpers.h"
#include "http/query_values.h"
#include "http/response.h"
#include "http/route_tree.h"
#include "middleware/cors.h"
#include "pkg/text/decimal.h"
#include "support/request.h"

namespace {

using testing_support::makeRequest;

TEST(LastPageTest, RoundsUpAndNeverBelowOne) {
  struct Case {
    // 25 rows in pages of 24 need 2 pages, while 48 fill exactly 2. No rows, or a size of zero or
    // less, still give page 1. The last case would overflow if the rounding were done by adding
    // size to total first.
    int64_t total, size, want;
  } cases[] = {{0, 24, 1}, {25, 24, 2}, {48, 24, 2}, {49, 24, 3}, {10, 0, 1}, {10, -3, 1}, {1, 30, 1},
               {INT64_MAX, 1, INT64_MAX}};
  for (auto c : cases) EXPECT_EQ(response::LastPage(c.total, c.size), c.want) << c.total << "/" << c.size;
}

TEST(ResponseTest, EnvelopesAndFail) {
  http::Context ctx;
  makeRequest(ctx, "GET", "/");
  response::Page(ctx, 200, std::vector<std::string>{}, 25, 24);
  EXPECT_EQ(ctx.responseBody(), R"({"data":[],"last_page":2})");
  EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json; charset=utf-8");

  http::Context nullList;
  // An absent list is written as null, unlike the empty vector above, which is written as [].
  // Clients can tell the two apart, so the difference is part of the format.
  response::Page(nullList, 200, std::optional<std::vector<int>>{}, 0, 24);
  EXPECT_EQ(nullList.responseBody(), R"({"data":null,"last_page":1})");

  http::Context err;
  handler::fail(err, service::NewError(404, "文章不存在 <b>"));
  EXPECT_EQ(err.status(), 404);
  EXPECT_EQ(err.responseBody(), "{\"error\":\"文章不存在 \\u003cb\\u003e\"}");
  // fail only writes the response: later handlers in a chain would still run. AbortError below
  // writes the same envelope and stops the chain too.
  EXPECT_FALSE(err.isAborted());

  http::Context aborted;
  response::AbortError(aborted, 401, "missing token");
  EXPECT_TRUE(aborted.isAborted());
  EXPECT_EQ(aborted.responseBody(), R"({"error":"missing token"})");
}

// A connection serves its requests with one context, whose header lines and body storage carry over
// from one request to the next: nothing of an earlier request may show in a later one.
TEST(ResponseTest, ARequestOnAReusedContextSeesNothingOfTheLast) {
  http::Context ctx;
  // The first request is larger than the next in every respect, with more header lines, a long
  // value and a 20000-byte body, so that anything not reset would show in the shorter one.
  makeRequest(ctx, "GET", "/a", {{"X-Long", std::string(4000, 'x')}, {"Accept", "*/*"}, {"X-C", "c"}});
  ctx.setHeader("X-Old", "1");
  response::Data(ctx, 200, std::string(20000, 'y'));

  makeRequest(ctx, "GET", "/b", {{"Accept", "text/plain"}});
  ASSERT_EQ(ctx.requestHeaders().size(), 1u);
  EXPECT_EQ(ctx.header("Accept"), "text/plain");
  EXPECT_EQ(ctx.header("X-Long"), "");
  EXPECT_EQ(ctx.header("X-C"), "");
  EXPECT_TRUE(ctx.responseHeaders().empty());
  ctx.setHeader("A", "1");
  ctx.setHeader("B", "2");
  ctx.setHeader("C", "3");
  // Header names match in any case, so "b" removes "B". The others keep their order, and "D" goes
  // to the end rather than into the gap.
  ctx.removeHeader("b");
  ctx.setHeader("D", "4");
  std::vector<http::Header> want{{"A", "1"}, {"C", "3"}, {"D", "4"}};
  auto got = ctx.responseHeaders();
  EXPECT_EQ(std::vector<http::Header>(got.begin(), got.end()), want);
  response::Data(ctx, 200, std::string("z"));
  EXPECT_EQ(ctx.responseBody(), R"({"data":"z"})");

  makeRequest(ctx, "GET", "/c");
  response::Error(ctx, 404, "gone");
  EXPECT_EQ(ctx.responseBody(), R"({"error":"gone"})");
  EXPECT_EQ(ctx.responseHeader("D"), "");

  // More lines than a connection keeps room for, then fewer.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 40; ++i) many.emplace_back("X-" + std::to_string(i), std::string(2000, 'v'));
  // These 40 lines of 2000 bytes make any storage grow; the single line of the next request must
  // then be found alone, although its name was also used here.
  makeRequest(ctx, "GET", "/d", many);
  EXPECT_EQ(ctx.requestHeaders().size(), 40u);
  EXPECT_EQ(ctx.header("X-39"), std::string(2000, 'v'));
  makeRequest(ctx, "GET", "/e", {{"X-1", "one"}});
  ASSERT_EQ(ctx.requestHeaders().size(), 1u);
  EXPECT_EQ(ctx.header("X-1"), "one");
  EXPECT_EQ(ctx.header("X-39"), "");
}

TEST(QueryHelpersTest, QueryIntAndQueryBool) {
  http::Context ctx;
  // The escapes decode to " 7 " for a, "+7" for d and a single blank for k; f is one more than
  // INT64_MAX.
  makeRequest(ctx, "GET",
              "/?a=%207%20&b=7x&c=&d=%2B7&e=-3&f=9223372036854775808&g=TRUE&h=yes&i=no&j=FALSE&k=%20&l=1");
  EXPECT_EQ(http::queryInt(ctx, "a", 1), 7);
  EXPECT_EQ(http::queryInt(ctx, "b", 1), 1);
  // An empty, malformed or overflowing number gives the caller's default, never a partial value:
  // "7x" is not read as 7.
  EXPECT_EQ(http::queryInt(ctx, "c", 5), 5);
  EXPECT_EQ(http::queryInt(ctx, "d", 1), 7);
  EXPECT_EQ(http::queryInt(ctx, "e", 1), -3);
  EXPECT_EQ(http::queryInt(ctx, "f", 1), 1);
  EXPECT_EQ(http::queryInt(ctx, "missing", 9), 9);
  EXPECT_TRUE(http::queryBool(ctx, "g", false));
  // Only a recognized word overrides the default, so "yes" leaves it false here; "no" and the
  // blank leave it true below.
  EXPECT_FALSE(http::queryBool(ctx, "h", false));
  EXPECT_TRUE(http::queryBool(ctx, "i", true));
  EXPECT_FALSE(http::queryBool(ctx, "j", true));
  EXPECT_TRUE(http::queryBool(ctx, "k", true));
  EXPECT_TRUE(http::queryBool(ctx, "l", false));
  EXPECT_EQ(text::parseDecimal("-9223372036854775808"), INT64_MIN);
  // parseDecimal takes one sign at most and does not trim, so the blanks that queryInt allows
  // around a number are dropped before it gets there.
  EXPECT_EQ(text::parseDecimal("+-1"), std::nullopt);
  EXPECT_EQ(text::parseDecimal("1 "), std::nullopt);
}

struct CorsResult {
  int status;
  std::string allowOrigin, vary, methods, headers, maxAge;
  bool handlerRan;
};

// Sends one request through an engine that has the CORS middleware and a single GET route, /x. An
// empty origin sends no Origin header at all, as a request from outside a browser would.
CorsResult runCors(const std::vector<std::string>& origins, const std::vector<std::string>& methods, std::string method,
                   std::string origin) {
  http::Engine engine(http::Mode::Test);
  engine.use(middleware::CORS(origins, methods, {"Content-Type", "X-Sign"}, 86400));
  bool ran = false;
  engine.root().GET("/x", {[&](http::Context& ctx) {
                             ran = true;
                             ctx.respond(200, "", "");
                           }});
  http::Context ctx;
  std::vector<std::pair<std::string, std::string>> headers;
  if (!origin.empty()) headers.emplace_back("Origin", origin);
  makeRequest(ctx, method, "/x", headers);
  engine.serve(ctx);
  // The header values are copied into strings because the context ends with this function.
  return {ctx.status(),
          std::string(ctx.responseHeader("Access-Control-Allow-Origin")),
          std::string(ctx.responseHeader("Vary")),
          std::string(ctx.responseHeader("Access-Control-Allow-Methods")),
          std::string(ctx.responseHeader("Access-Control-Allow-Headers")),
          std::string(ctx.responseHeader("Access-Control-Max-Age")),
          ran};
}

TEST(CORSTest, OriginRulesAndPreflight) {
  auto all = runCors({"*"}, {"GET", "POST"}, "GET", "https://a.example");
  EXPECT_EQ(all.allowOrigin, "*");
  // The answer is the same for every origin, so caches need no Vary. With a list, the origin is
  // echoed and Vary: Origin keeps a cache from giving one site's answer to another.
  EXPECT_EQ(all.vary, "");
  EXPECT_EQ(all.methods, "GET, POST");
  EXPECT_EQ(all.headers, "Content-Type, X-Sign");
  EXPECT_EQ(all.maxAge, "86400");

  auto allowed = runCors({"https://a.example"}, {"GET"}, "GET", "https://a.example");
  EXPECT_EQ(allowed.allowOrigin, "https://a.example");
  EXPECT_EQ(allowed.vary, "Origin");

  // An origin not on the list is still served: the handler runs, and it is the browser that
  // withholds the response when Allow-Origin is absent. CORS is therefore no access control.
  auto other = runCors({"https://a.example"}, {"GET"}, "GET", "https://b.example");
  EXPECT_EQ(other.allowOrigin, "");
  EXPECT_EQ(other.methods, "GET");
  EXPECT_TRUE(other.handlerRan);

  // A "*" anywhere in the list opens it to all origins, even after a named one.
  auto mixed = runCors({"https://a.example", "*"}, {"GET"}, "GET", "https://b.example");
  EXPECT_EQ(mixed.allowOrigin, "*");

  auto noMethods = runCors({"*"}, {}, "GET", "");
  EXPECT_EQ(noMethods.methods, "");

  auto preflight = runCors({"*"}, {"GET"}, "OPTIONS", "https://a.example");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_FALSE(preflight.handlerRan);
}

// The engine has no routes here, so the 204 comes from the middleware alone: global middleware
// runs for unmatched paths too, and must answer a preflight before the 404 does.
TEST(CORSTest, PreflightOnUnknownPathIs204) {
  http::Engine engine(http::Mode::Test);
  engine.use(middleware::CORS({"*"}, {"GET"}, {}, 1));
  http::Context ctx;
  makeRequest(ctx, "OPTIONS", "/nowhere");
  engine.serve(ctx);
  EXPECT_EQ(ctx.status(), 204);
  EXPECT_EQ(ctx.responseBody(), "");
}

}  // namespace
