#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;

// A server on a free port with a slow route, served on its own thread.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : engine_(http::Mode::Test), workers_(4) {
    engine_.root().GET("/slow", {[this](http::Context& ctx) {
                         started_ = true;
                         for (int i = 0; i < 100 && !ctx.cancelled(); ++i) std::this_thread::sleep_for(10ms);
                         sawCancel_ = ctx.cancelled();
                         ctx.respond(200, "text/plain", "done");
                       }});
    engine_.root().GET("/fast", {[](http::Context& ctx) { ctx.respond(200, "text/plain", "ok"); }});
    server_ = std::make_unique<http::Server>(engine_, workers_, http::ServerOptions{.host = "127.0.0.1", .port = "0"});
    EXPECT_TRUE(server_->listen());
    thread_ = std::thread([this] { server_->serve(); });
  }
  ~ServerTest() override {
    (void)server_->shutdown(std::chrono::steady_clock::now() + 1500ms);
    thread_.join();
    workers_.join();
  }
  // Sends a request on a fresh connection and returns the socket without reading the answer.
  int sendOnly(const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    return fd;
  }
  void waitStarted() {
    for (int i = 0; i < 500 && !started_; ++i) std::this_thread::sleep_for(2ms);
  }

  http::Engine engine_;
  http::WorkerPool workers_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> sawCancel_{false};
};

TEST_F(ServerTest, ShutdownWaitsForRequestsInProgressAndClosesIdleConnections) {
  HttpClient idle(server_->port());
  EXPECT_EQ(idle.get("/fast").status, 200);
  auto slow = std::async(std::launch::async, [&] {
    HttpClient c(server_->port());
    return c.get("/slow");
  });
  waitStarted();
  auto shutdown = server_->shutdown(std::chrono::steady_clock::now() + 5s);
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
  auto shutdown = server_->shutdown(std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_EQ(shutdown.error(), "context deadline exceeded");
  ::close(fd);
}

TEST_F(ServerTest, ClientThatGoesAwayCancelsTheRequestContext) {
  int fd = sendOnly("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  waitStarted();
  ::close(fd);
  for (int i = 0; i < 300 && !sawCancel_; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(sawCancel_);
}

TEST_F(ServerTest, PipelinedAndKeepAliveRequestsAreAnsweredInOrder) {
  HttpClient c(server_->port());
  auto first = c.raw("GET /fast HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first.status, 200);
  auto second = c.raw("");
  EXPECT_EQ(second.status, 404);
  auto http10 = c.raw("GET /fast HTTP/1.0\r\n\r\n");
  EXPECT_EQ(http10.body, "ok");
}

}  // namespace
