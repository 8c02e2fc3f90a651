#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "http/route_tree.h"
#include "http/server.h"
#include "http/static_files.h"
#include "pkg/fiber/fiber.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::closedWithin;
using testing_support::connectLoopback;
using testing_support::HttpClient;
using testing_support::readUntilClosed;
using testing_support::RunningServer;

// A server on a free port with a slow route, served on its own thread.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : engine_(http::Mode::Test) {
    // Waits in its fiber, as a database statement does, so that the I/O thread goes on.
    engine_.root().GET("/slow", {[this](http::Context& ctx) {
                         started_ = true;
                         for (int i = 0; i < 100 && !ctx.cancelled(); ++i) fiber::SleepFor(10ms);
                         sawCancel_ = ctx.cancelled();
                         ctx.respond(200, "text/plain", "done");
                       }});
    engine_.root().GET("/fast", {[](http::Context& ctx) { ctx.respond(200, "text/plain", "ok"); }});
    running_ =
        std::make_unique<RunningServer>(engine_, http::ServerOptions{.host = "127.0.0.1", .port = "0"});
  }
  ~ServerTest() override { running_.reset(); }
  http::Server* server() { return &running_->server(); }
  // Sends a request on a fresh connection and returns the socket without reading the answer.
  int sendOnly(const std::string& request) {
    int fd = connectLoopback(running_->port());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    return fd;
  }
  void waitStarted() {
    for (int i = 0; i < 500 && !started_; ++i) std::this_thread::sleep_for(2ms);
  }

  http::Engine engine_;
  std::unique_ptr<RunningServer> running_;
  std::atomic<bool> started_{false};
  std::atomic<bool> sawCancel_{false};
};

TEST_F(ServerTest, ShutdownWaitsForRequestsInProgressAndClosesIdleConnections) {
  HttpClient idle(running_->port());
  EXPECT_EQ(idle.get("/fast").status, 200);
  auto slow = std::async(std::launch::async, [&] {
    HttpClient c(running_->port());
    return c.get("/slow");
  });
  waitStarted();
  auto shutdown = server()->shutdown(std::chrono::steady_clock::now(), 5s);
  EXPECT_TRUE(shutdown.has_value());
  auto r = slow.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(idle.peerClosed());
}

TEST_F(ServerTest, ShutdownPastItsDeadlineReportsTheTimeOut) {
  int fd = sendOnly("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  waitStarted();
  auto shutdown = server()->shutdown(std::chrono::steady_clock::now(), 50ms);
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_EQ(shutdown.error(), "shutdown did not finish within 50 ms");
  ::close(fd);
}

TEST_F(ServerTest, AServerGoesOnlyOnceTheJobsItHandedToAPoolHaveReturned) {
  http::Engine engine(http::Mode::Test);
  http::WorkerPool pool(1);
  std::atomic<bool> running{false};
  std::atomic<bool> returned{false};
  engine.root().POST("/hold", {[&](http::Context& ctx) {
                       running = true;
                       std::this_thread::sleep_for(200ms);
                       ctx.respond(200, "text/plain", "late");
                       returned = true;
                     }},
                     {&pool, [](http::Context& ctx) { ctx.respond(429, "text/plain", "busy"); }});
  auto server = std::make_unique<http::Server>(engine, http::ServerOptions{.host = "127.0.0.1", .port = "0"});
  ASSERT_TRUE(server->listen());
  std::thread serving([&] { server->serve(); });
  int fd = connectLoopback(server->port());
  ASSERT_GE(fd, 0);
  const std::string request = "POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 500 && !running; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(running);
  EXPECT_FALSE(server->shutdown(std::chrono::steady_clock::now(), 10ms).has_value());
  serving.join();
  // The job still holds its connection, which reaches back into the server when it ends.
  server.reset();
  EXPECT_TRUE(returned);
  ::close(fd);
}

TEST_F(ServerTest, ClientThatGoesAwayCancelsTheRequestContext) {
  int fd = sendOnly("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  waitStarted();
  ::close(fd);
  for (int i = 0; i < 300 && !sawCancel_; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(sawCancel_);
}

TEST_F(ServerTest, ANextRequestSentWhileTheFirstRunsDoesNotCancelIt) {
  int fd = sendOnly("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  waitStarted();
  const std::string next = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, next.data(), next.size(), 0), static_cast<ssize_t>(next.size()));
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\nok") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_FALSE(sawCancel_);
  EXPECT_NE(got.find("\r\n\r\ndone"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos) << got;
}

// Answers that leave at once go straight on to the next request: a long pipeline must not pile up
// on one stack (a fiber's is small), whatever route begins it.
TEST_F(ServerTest, ALongPipelineIsAnsweredWhole) {
  constexpr int kBehind = 2000;
  std::string requests = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < kBehind; ++i) requests += "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n";
  int fd = sendOnly(requests);
  std::string got;
  char buf[65536];
  size_t answers = 0;
  while (answers < kBehind + 1) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    answers = 0;
    for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
      ++answers;
  }
  ::close(fd);
  EXPECT_EQ(answers, kBehind + 1);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
}

TEST_F(ServerTest, PipelinedAndKeepAliveRequestsAreAnsweredInOrder) {
  HttpClient c(running_->port());
  auto first = c.raw("GET /fast HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first.status, 200);
  auto second = c.raw("");
  EXPECT_EQ(second.status, 404);
  auto http10 = c.raw("GET /fast HTTP/1.0\r\n\r\n");
  EXPECT_EQ(http10.body, "ok");
}

// Routes for the limits of a connection: small and large answers, an echo of the body, files, and a
// route on a pool of its own whose handler waits until it is let go.
class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() : engine_(http::Mode::Test), own_(http::WorkerPool::Options{.threads = 1, .maxQueued = 1}) {
    engine_.root().GET("/fast", {[](http::Context& ctx) { ctx.respond(200, "text/plain", "ok"); }});
    engine_.root().GET(
        "/big", {[](http::Context& ctx) { ctx.respond(200, "text/plain", std::string(32 << 20, 'x')); }});
    engine_.root().POST(
        "/echo", {[](http::Context& ctx) { ctx.respond(200, "text/plain", std::string(ctx.body())); }});
    engine_.root().POST("/held", {[this](http::Context& ctx) {
                          ++holding_;
                          for (int i = 0; i < 1000 && !released_; ++i) std::this_thread::sleep_for(5ms);
                          ctx.respond(200, "text/plain", "done");
                        }},
                        {&own_, [](http::Context& ctx) { ctx.respond(429, "text/plain", "busy"); }});
    dir_ = std::filesystem::temp_directory_path() / ("limits-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    engine_.root().GET("/files/*filepath", {http::StaticFiles(dir_.string())});
    engine_.root().HEAD("/files/*filepath", {http::StaticFiles(dir_.string())});
  }
  ~LimitsTest() override {
    released_ = true;
    running_.reset();
    own_.join();
    std::filesystem::remove_all(dir_);
  }
  uint16_t start(http::ServerOptions options) {
    options.host = "127.0.0.1";
    options.port = "0";
    running_ = std::make_unique<RunningServer>(engine_, std::move(options));
    return running_->port();
  }
  static void sendAll(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  http::Engine engine_;
  http::WorkerPool own_;
  std::atomic<int> holding_{0};
  std::atomic<bool> released_{false};
  std::filesystem::path dir_;
  std::unique_ptr<RunningServer> running_;
};

// Each limit is tested with every other one far off, so that a limit that never acted could not pass
// for another one acting at the same moment.
constexpr auto kShort = 300ms;
constexpr auto kFar = 30s;
http::ServerOptions farLimits() {
  return {.headerTimeout = kFar, .bodyTimeout = kFar, .sendTimeout = kFar, .idleTimeout = kFar};
}

TEST_F(LimitsTest, TheIdleDeadlineClosesQuietConnections) {
  auto options = farLimits();
  options.idleTimeout = kShort;
  uint16_t port = start(options);
  // A connection that never sends a byte, and one kept alive after an answer.
  int silent = connectLoopback(port);
  HttpClient kept(port);
  EXPECT_EQ(kept.get("/fast").status, 200);
  std::this_thread::sleep_for(kShort * 3);
  EXPECT_TRUE(closedWithin(silent, 2s));
  EXPECT_TRUE(kept.peerClosed());
  ::close(silent);
}

TEST_F(LimitsTest, TheHeaderDeadlineCutsAHeaderTrickledInTime) {
  auto options = farLimits();
  options.headerTimeout = kShort;
  uint16_t port = start(options);
  // A byte every 50 ms: each well within the other limits, the whole past the header's.
  int trickle = connectLoopback(port);
  std::string header = "GET /fast HTTP/1.1\r\nHost: x\r\nX-Pad: aaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool cut = false;
  for (char c : header) {
    if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cut || closedWithin(trickle, 2s));
  std::string answer = readUntilClosed(trickle, 500ms);
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  ::close(trickle);
}

TEST_F(LimitsTest, TheBodyDeadlineClosesABodyThatStops) {
  auto options = farLimits();
  options.bodyTimeout = kShort;
  uint16_t port = start(options);
  int body = connectLoopback(port);
  sendAll(body, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
  EXPECT_TRUE(closedWithin(body, 2s));
  ::close(body);
  // The server still serves everyone else.
  HttpClient fresh(port);
  EXPECT_EQ(fresh.get("/fast").status, 200);
}

TEST_F(LimitsTest, TheSendDeadlineGivesUpOnAnAnswerNobodyReads) {
  auto options = farLimits();
  options.sendTimeout = kShort;
  start(options);
  int reader = connectLoopback(running_->port());
  int small = 4096;
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sendAll(reader, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(kShort * 4);
  // Without the send deadline the shutdown would wait for the answer; the margin is for slow
  // (sanitised) runs, and far below the other limits.
  EXPECT_TRUE(running_->server().shutdown(std::chrono::steady_clock::now(), 5s));
  ::close(reader);
}

// A body a byte every 100 ms: each read well within the body deadline, so only the rate can cut it.
TEST_F(LimitsTest, ABodyBelowTheMinimumRateIsCutOnceItsGraceHasPassed) {
  for (uint64_t rate : {100, 0}) {
    SCOPED_TRACE(rate);
    auto options = farLimits();
    options.bodyTimeout = 400ms;
    options.minBodyRate = rate;
    uint16_t port = start(options);
    int body = connectLoopback(port);
    sendAll(body, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    bool cut = false;
    for (int i = 0; i < 15 && !cut; ++i) {
      cut = ::send(body, "a", 1, MSG_NOSIGNAL) != 1;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(cut || closedWithin(body, 100ms), rate > 0);
    ::close(body);
  }
}

// A file read steadily, far below the minimum rate but fast enough that every write moves within the
// send deadline, holds the only slot of a server capped at one connection: the next client gets in only
// when the rate cuts the reader. (What the reader still receives tells nothing: the kernel sends what it
// had buffered after the close.)
TEST_F(LimitsTest, AnAnswerReadBelowTheMinimumRateIsCutOnceItsGraceHasPassed) {
  std::filesystem::resize_file((std::ofstream(dir_ / "huge.bin"), dir_ / "huge.bin"), uint64_t{1} << 30);
  for (uint64_t rate : {uint64_t{1} << 32, uint64_t{0}}) {
    SCOPED_TRACE(rate);
    auto options = farLimits();
    options.sendTimeout = 1s;
    options.minSendRate = rate;
    options.maxConnections = 1;
    uint16_t port = start(options);
    int reader = connectLoopback(port);
    sendAll(reader, "GET /files/huge.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    std::atomic<bool> done{false};
    auto reading = std::async(std::launch::async, [reader, &done] {
      std::vector<char> buf(1 << 18);
      while (!done && ::recv(reader, buf.data(), buf.size(), 0) > 0) std::this_thread::sleep_for(5ms);
    });
    std::this_thread::sleep_for(100ms);
    int next = connectLoopback(port);
    sendAll(next, "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(readUntilClosed(next, 2500ms).find("200 OK") != std::string::npos, rate > 0);
    ::close(next);
    done = true;
    reading.get();
    ::close(reader);
  }
}

TEST_F(LimitsTest, WithoutDeadlinesQuietConnectionsStay) {
  uint16_t port = start({});
  HttpClient kept(port);
  EXPECT_EQ(kept.get("/fast").status, 200);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(kept.get("/fast").status, 200);
}

TEST_F(LimitsTest, PastTheConnectionCapNewConnectionsWaitUntilOneCloses) {
  uint16_t port = start({.maxConnections = 2});
  HttpClient first(port), second(port);
  EXPECT_EQ(first.get("/fast").status, 200);
  EXPECT_EQ(second.get("/fast").status, 200);

  int third = connectLoopback(port);  // taken by the kernel's listen queue, not yet by the server
  ASSERT_GE(third, 0);
  sendAll(third, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  timeval tv{0, 300000};
  setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  EXPECT_LT(::recv(third, buf, sizeof buf, 0), 0) << "served past the cap";

  first.close();
  std::string answer = readUntilClosed(third, 2s);
  EXPECT_NE(answer.find("200 OK"), std::string::npos);
  EXPECT_EQ(second.get("/fast").status, 200);
  ::close(third);
}

TEST_F(LimitsTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  uint16_t port = start({});
  const std::string chunk = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string name, head, body;
    int status;
  } cases[] = {
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", chunk, 400},
      {"gzip beside a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello", 400},
      {"chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunk, 400},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunk, 400},
      {"identity alone", "Transfer-Encoding: identity\r\n", "", 400},
      {"conflicting lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello!", 400},
      {"folded header line", "X-Note: a\r\n b\r\nContent-Length: 5\r\n", "hello", 400},
      {"folded with a tab", "X-Note: a\r\n\tb\r\nContent-Length: 5\r\n", "hello", 400},
      {"a coding we do not decode", "Transfer-Encoding: gzip, chunked\r\n", chunk, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectLoopback(port);
    sendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n" + c.body +
                    "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string answer = readUntilClosed(fd, 2s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer;
    EXPECT_EQ(answer.find("200 OK"), std::string::npos)
        << "a second request was read from the body: " << answer;
    ::close(fd);
  }
  int http10 = connectLoopback(port);
  sendAll(http10, "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk);
  EXPECT_TRUE(readUntilClosed(http10, 2s).starts_with("HTTP/1.1 400"));
  ::close(http10);

  // Plain chunked framing still works, and so does the connection after it.
  HttpClient ok(port);
  auto echoed = ok.raw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "hello");
  EXPECT_EQ(ok.get("/fast").status, 200);
}

TEST_F(LimitsTest, FilesAreSentWholeByRangeAndForHead) {
  std::string content(6 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  std::ofstream(dir_ / "blob.bin", std::ios::binary) << content;
  uint16_t port = start({.sendTimeout = 5s});

  HttpClient c(port);
  auto whole = c.get("/files/blob.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), content.size());
  EXPECT_TRUE(whole.body == content);
  auto range = c.get("/files/blob.bin", {{"Range", "bytes=1000-1999"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_TRUE(range.body == content.substr(1000, 1000));
  auto head = c.request("HEAD", "/files/blob.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(head.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(c.get("/fast").body, "ok");  // the connection goes on after a file
}

TEST_F(LimitsTest, ARouteOnItsOwnPoolIsRefusedAtOnceWhenTheQueueIsFullAndHoldsUpNoOtherRoute) {
  uint16_t port = start({});
  // One request runs and one waits: the pool is full.
  auto held = [port] {
    HttpClient c(port);
    return c.request("POST", "/held", {}, "x").status;
  };
  auto running = std::async(std::launch::async, held);
  for (int i = 0; i < 400 && holding_ == 0; ++i) std::this_thread::sleep_for(5ms);
  auto queued = std::async(std::launch::async, held);
  std::this_thread::sleep_for(100ms);

  HttpClient c(port);
  auto refused = c.request("POST", "/held", {}, "x");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "busy");
  EXPECT_EQ(c.get("/fast").status, 200);

  released_ = true;
  EXPECT_EQ(running.get(), 200);
  EXPECT_EQ(queued.get(), 200);
  EXPECT_EQ(c.request("POST", "/held", {}, "x").status, 200);
}

}  // namespace
