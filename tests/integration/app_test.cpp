/*
 * Drives a running server through an HTTP client: CORS, framing of special answers, uploads,
 * malformed requests, listener limits and the start-up warning. The AppTest cases share the
 * configuration that SetUpTestSuite sets before startApp, with a single allowed origin. The two
 * later tests each build a RunningApp of their own, because they need other timeouts, connection
 * caps or signing keys.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/app_fixture.h"

namespace {

using testing_support::HttpClient;
using testing_support::RunningApp;
using testing_support::testConfig;

class AppTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testConfig();
    cfg.cors.allowOrigins = {"https://shop.example"};
    startApp(cfg);
  }
};

TEST_F(AppTest, HealthOverHttpWithCorsAndKeepAlive) {
  HttpClient client(app_->publicPort());
  // One client sends all three requests, so the later rounds check that the answer and its headers
  // stay the same on a reused client.
  for (int i = 0; i < 3; ++i) {
    auto r = client.get("/api/v1/health", {{"Origin", "https://shop.example"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"status":"ok"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "https://shop.example");
    EXPECT_EQ(r.header("Vary"), "Origin");
  }
  // An origin off the list still gets the 200-style CORS extras such as Max-Age; only the missing
  // Allow-Origin makes a browser withhold the answer from the page.
  auto other = client.get("/api/v1/health", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(other.header("Access-Control-Max-Age"), "86400");
}

TEST_F(AppTest, FramingOfUnknownRedirectsPreflightAndHead) {
  HttpClient client(app_->publicPort());
  auto missing = client.get("/api/v1/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain");
  EXPECT_EQ(missing.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");

  auto slash = client.get("/api/v1/health/");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.header("Location"), "/api/v1/health");

  // No route is called "anything": the preflight is answered before routing could turn it into a
  // 404.
  auto preflight = client.request("OPTIONS", "/api/v1/anything", {{"Origin", "https://shop.example"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");

  auto head = client.request("HEAD", "/api/v1/health");
  EXPECT_EQ(head.status, 404);
}

TEST_F(AppTest, UploadsAreServedAndTraversalIsRefused) {
  namespace fs = std::filesystem;
  fs::path dir = app_->config().upload.dir;
  std::ofstream(dir / "look.jpg") << "\xff\xd8\xff jpeg bytes";
  HttpClient client(app_->publicPort());
  auto file = client.get("/uploads/look.jpg");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "image/jpeg");
  EXPECT_FALSE(file.header("Last-Modified").empty());
  // The targets climb out with plain dots, encoded dots, encoded slashes and double encoding. All
  // must look exactly like a file that is merely missing, so the answer tells nothing about what
  // exists outside the directory.
  for (std::string target : {"/uploads/../CMakeCache.txt", "/uploads/%2e%2e/%2e%2e/etc/passwd",
                             "/uploads/..%2f..%2fetc%2fpasswd", "/uploads/%252e%252e/etc/passwd", "/uploads/missing.jpg"}) {
    auto r = client.get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

TEST_F(AppTest, BadRequestsGetClearAnswersAndTheServerKeepsServing) {
  struct Case {
    std::string bytes;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /api/v1/health HTTP/1.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n", 431},
      {"POST /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    // A fresh client for each case keeps one broken request from affecting the next.
    HttpClient client(app_->publicPort());
    auto r = client.raw(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.bytes.substr(0, 40);
  }
  HttpClient chunked(app_->publicPort());
  // 5 << 20 is 5242880 bytes, sent as one chunk whose size line reads "500000". There is no
  // Content-Length, so the limit has to be applied to the body as it arrives.
  std::string big(5 << 20, 'x');
  auto tooBig = chunked.raw("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            fmt::format("{:x}\r\n", big.size()) + big + "\r\n0\r\n\r\n");
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_EQ(tooBig.body, R"({"error":"request body too large"})");
  HttpClient after(app_->publicPort());
  EXPECT_EQ(after.get("/api/v1/health").status, 200);
}

// The connection settings reach both listeners: a kept-alive connection past the idle limit is closed,
// and past the cap a new connection waits.
TEST(AppListenersTest, IdleLimitAndConnectionCapApplyToBothListeners) {
  REQUIRE_TEST_DATABASE();
  auto cfg = testConfig();
  cfg.server.idleTimeout = 1;
  cfg.server.maxConnections = 1;
  RunningApp app(cfg);
  for (uint16_t port : {app.publicPort(), app.feedPort()}) {
    SCOPED_TRACE(port);
    HttpClient kept(port);
    // Any HTTP status will do, since this is about the connection and the two listeners need not
    // serve the same routes.
    EXPECT_NE(kept.get("/api/v1/health").status, 0);
    const auto asked = std::chrono::steady_clock::now();
    HttpClient waiting(port);
    // The request blocks while the first connection holds the only slot, so it runs on its own
    // thread. The 900 ms bound leaves 100 ms of slack because the idle second starts slightly
    // before the clock is read.
    std::thread late([&] {
      EXPECT_NE(waiting.get("/api/v1/health").status, 0);
      // Not before the first connection has used up its idle second and been closed.
      EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(900));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(kept.peerClosed());
    // The thread uses locals by reference, so it has to be joined before this round of the loop
    // ends.
    late.join();
  }
}

// A short signing key starts the service, with a warning that names the key and never shows it.
TEST(AppStartTest, WarnsAboutAShortJwtSecret) {
  REQUIRE_TEST_DATABASE();
  const std::string warning = "! jwt.secret 短于 32 字节";
  // 31 and 32 bytes sit on either side of the limit: the first must warn, the second must not.
  for (const std::string& secret : {std::string(31, 'k'), std::string(32, 'k')}) {
    auto cfg = testConfig();
    cfg.jwt.secret = secret;
    RunningApp app(cfg);
    const std::string console = app.consoleText();
    EXPECT_EQ(console.find(warning) != std::string::npos, secret.size() < 32) << console;
    EXPECT_EQ(console.find(secret), std::string::npos) << console;
    EXPECT_EQ(HttpClient(app.publicPort()).get("/api/v1/health").status, 200);
  }
}

}  // namespace
