#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace metrics {
class Registry;
}
namespace netaddr {
class RangeSet;
}
namespace watchdog {
class Watchdog;
}

namespace http {

class Engine;

/// Runs the requests of a route whose work blocks a thread (password checks) off the I/O threads.
class WorkerPool {
 public:
  struct Options {
    size_t threads = 1;
    /// Jobs that may wait for a free thread; past it `tryPost` refuses. 0: no limit.
    size_t maxQueued = 0;
    /// Nice value of the pool's threads: above 0 they give way to the threads that serve requests.
    int niceness = 0;
    /// Where the pool's queue is measured, labelled with `name`; null: not measured.
    metrics::Registry* metrics = nullptr;
    std::string name{};
  };
  explicit WorkerPool(size_t threads) : WorkerPool(Options{.threads = threads}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Runs the job on a pool thread; false, without running it, when the queue is full.
  bool tryPost(std::function<void()> job);
  /// Finishes the jobs already posted, then stops the threads.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ServerOptions {
  std::string host{};  ///< empty: every interface
  std::string port{};
  size_t maxBodyBytes = 4 << 20;
  /// The request line and header fields together; past it 431.
  size_t maxHeaderBytes = 64 << 10;
  /// A chunk-size line with its extensions, and the trailer section after the last chunk; past them 400.
  size_t maxChunkLineBytes = 4 << 10;
  size_t maxTrailerBytes = 8 << 10;
  size_t ioThreads = 1;
  // Deadlines of a connection; zero: none. A connection past one is closed.
  /// From a request's first byte until its header is complete.
  std::chrono::milliseconds headerTimeout{0};
  /// Between two reads of a request body.
  std::chrono::milliseconds bodyTimeout{0};
  /// A write of the answer that makes no progress.
  std::chrono::milliseconds sendTimeout{0};
  /// A kept-alive connection waiting for its next request (or a new one for its first).
  std::chrono::milliseconds idleTimeout{0};
  /// Average bytes a second below which a request body, or the reading of an answer, is cut once it
  /// has run as long as its deadline (60 s when that is none); 0: no minimum.
  uint64_t minBodyRate = 0;
  uint64_t minSendRate = 0;
  /// Connections held at once; past it new ones wait in the listen queue until one closes. 0: no limit.
  size_t maxConnections = 0;
  /// Connections held at once from one peer address (an IPv6 peer by its /64); past it a new one is
  /// closed at once. 0: no limit.
  size_t maxConnectionsPerAddress = 0;
  /// Peers whose forwarding headers name the client; null: none.
  std::shared_ptr<const netaddr::RangeSet> trustedProxies{};
  /// Where the listener's figures go, labelled with `listener`; null: not measured.
  metrics::Registry* metrics = nullptr;
  std::string listener{};
  /// Each I/O thread beats it while its loop turns; null: none. Must outlive the server.
  watchdog::Watchdog* watchdog = nullptr;
};

/// A plain-HTTP/1.1 server with keep-alive on Boost.Beast. Idle connections hold no thread, and neither
/// do requests that wait (for the database): they run in fibers on their connection's I/O thread.
class Server {
 public:
  Server(const Engine& engine, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds and listens; an error names the step and the address: "bind [::]:8090: Address already in use".
  std::expected<void, std::string> listen();
  /// The bound port (useful with port "0").
  uint16_t port() const;
  /// Accepts and serves on the calling thread (plus ioThreads - 1 more) until the server is shut down.
  void serve();
  /// Stops accepting, closes idle connections and waits for requests in progress until `limit` after
  /// `start` (servers that share one limit pass the same start); the error names the limit, e.g.
  /// "shutdown did not finish within 10 s".
  std::expected<void, std::string> shutdown(std::chrono::steady_clock::time_point start,
                                            std::chrono::milliseconds limit);

  /// The server's state (http/server_impl.h), shared by its own files only.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
