#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

/// A loopback TCP relay in front of a server (the test database), which a test can cut to make the
/// server go away for the client, and restore, without touching the server the other tests use.
class TcpRelay {
 public:
  TcpRelay(const std::string& host, uint16_t port) {
    upstream_.sin_family = AF_INET;
    upstream_.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &upstream_.sin_addr) != 1)
      throw std::runtime_error("relay: bad host");
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TcpRelay() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : pipes_) t.join();
    ::close(listener_);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }
  /// Closes every relayed connection and, until restore(), every new one as soon as it is accepted.
  void cut() {
    cut_ = true;
    ++generation_;
  }
  void restore() { cut_ = false; }

 private:
  static constexpr int kPollMs = 20;

  void acceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      int server = cut_ ? -1 : ::socket(AF_INET, SOCK_STREAM, 0);
      if (server < 0 ||
          ::connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mu_);
      pipes_.emplace_back([this, client, server, born = generation_.load()] { pipe(client, server, born); });
    }
  }

  // Copies bytes both ways until either side closes, the relay is cut, or it stops.
  void pipe(int a, int b, uint64_t born) {
    char buf[16384];
    while (!stop_ && generation_ == born) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, kPollMs) <= 0) continue;
      if (!forward(p[0], b, buf, sizeof buf) || !forward(p[1], a, buf, sizeof buf)) break;
    }
    ::close(a);
    ::close(b);
  }

  static bool forward(const pollfd& from, int to, char* buf, size_t size) {
    if (!(from.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    ssize_t n = ::recv(from.fd, buf, size, 0);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  sockaddr_in upstream_{};
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<uint64_t> generation_{0};
  std::mutex mu_;
  std::list<std::thread> pipes_;
  std::thread acceptor_;
};

}  // namespace testing_support
