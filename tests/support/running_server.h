#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "http/route_tree.h"
#include "http/server.h"

namespace testing_support {

/// Everything the peer sends until it closes or `wait` passes without a byte.
inline std::string readUntilClosed(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

/// True when the peer closes the connection within `wait` (reading whatever comes first).
inline bool closedWithin(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // the time passed
  }
}

/// A server on a free port, served on its own thread until the object goes.
class RunningServer {
 public:
  RunningServer(const http::Engine& engine, http::ServerOptions options)
      : server_(engine, std::move(options)) {
    EXPECT_TRUE(server_.listen());
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~RunningServer() {
    (void)server_.shutdown(std::chrono::steady_clock::now(), std::chrono::milliseconds(1500));
    thread_.join();
  }
  http::Server& server() { return server_; }
  uint16_t port() const { return server_.port(); }

 private:
  http::Server server_;
  std::thread thread_;
};

}  // namespace testing_support
