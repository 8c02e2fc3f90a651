#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace netaddr {
class RangeSet;
}

namespace http {

class Engine;

/// Runs the blocking part of requests (middleware chains, handlers, database work) off the I/O threads.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  struct Impl;
  Impl& impl() { return *impl_; }
  void join();

 private:
  std::unique_ptr<Impl> impl_;
};

struct ServerOptions {
  std::string host;  ///< empty: every interface
  std::string port;
  size_t maxBodyBytes = 4 << 20;
  size_t maxHeaderBytes = 64 << 10;
  size_t ioThreads = 1;
  /// Peers whose forwarding headers name the client; null: none.
  std::shared_ptr<const netaddr::RangeSet> trustedProxies{};
};

/// A plain-HTTP/1.1 server with keep-alive on Boost.Beast. Idle connections hold no thread.
class Server {
 public:
  Server(const Engine& engine, WorkerPool& workers, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds and listens; the error is the listener's text, e.g. "listen tcp :8090: bind: Address already in use".
  std::expected<void, std::string> listen();
  /// The bound port (useful with port "0").
  uint16_t port() const;
  /// Accepts and serves on the calling thread (plus ioThreads - 1 more) until the server is shut down.
  void serve();
  /// Stops accepting, closes idle connections and waits for requests in progress until the deadline.
  std::expected<void, std::string> shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
