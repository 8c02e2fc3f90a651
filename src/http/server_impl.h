#pragma once
// The state one http::Server shares with its connections: accepting, the deadline sweep and the
// counts that shutdown waits on. Only the server's own files include this.

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/request_reader.h"
#include "http/server.h"
#include "http/server_metrics.h"
#include "pkg/fiber/fiber.h"
#include "pkg/netaddr/netaddr.h"

namespace http {

// Short names for the server's own files, which all speak Asio and Beast.
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A request that waits is watched for its client leaving only once it has run this long: watching
// costs a system call, and nearly every request ends sooner, when there is nothing left to stop.
constexpr auto kUnwatchedFor = std::chrono::milliseconds(50);

struct Server::Impl {
  class Session;
  using Socket =
      boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

  Impl(const Engine& e, ServerOptions o);
  // Sessions destroyed with the io_contexts below must not resume accepting.
  ~Impl() { closing = true; }

  const Engine& engine;
  ServerOptions options;
  ReadLimits limits;

  // Declared before the io_contexts so that sessions destroyed with their pending handlers can still
  // unregister themselves.
  std::mutex mu;
  std::condition_variable idle;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::map<netaddr::Address, size_t>
      perAddress;             // connections by clientPart, with the limit on; guarded by mu
  bool acceptPaused = false;  // at maxConnections; guarded by mu
  std::atomic<bool> closing{false};
  std::atomic<size_t> activeRequests{0};
  size_t workerJobs = 0;  // jobs handed to a worker pool and not yet returned; guarded by mu
  std::atomic<bool> shuttingDown{false};

  std::vector<std::unique_ptr<boost::asio::io_context>> iocs;
  // The fibers of each io_context; they end first, so that no database socket stays registered with a
  // reactor that is gone.
  std::vector<std::unique_ptr<fiber::Loop>> loops;
  size_t nextContext = 0;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer acceptRetry;
  boost::asio::steady_timer sweeper;
  std::vector<std::unique_ptr<boost::asio::steady_timer>> heartbeats;  // one per io_context, with a watchdog
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::unique_ptr<ServerMetrics> measured;  // null: not measured
  // Last, so that no scrape reads the members above while they go.
  std::unique_ptr<metrics::Registry::Refresher> scrapeHook;

  void stopAll() {
    for (auto& c : iocs) c->stop();
  }
  /// Runs an I/O thread's loop until it is stopped. A connection whose handler runs out of memory is
  /// closed (its handler and with it the connection go) and the loop goes on.
  void runLoop(boost::asio::io_context& ioc);
  void allocationFailed() {
    if (measured) measured->allocationFailed();
  }
  // A job on a route's own pool holds a session, whose end reaches back into this server: the server may go
  // only once every job has returned.
  void jobPosted() {
    std::lock_guard lock(mu);
    ++workerJobs;
  }
  void jobReturned() {
    std::lock_guard lock(mu);
    if (--workerJobs == 0) idle.notify_all();
  }
  void waitForWorkerJobs() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return workerJobs == 0; });
  }
  void accept();
  void acceptLater();
  void startSession(size_t at, Socket socket);
  bool atCapacity();
  /// Registers a new connection; false (and nothing registered) when its address holds its share.
  bool sessionStarted(Session* session, const std::weak_ptr<Session>& weak, const netaddr::Address& client);
  void sessionEnded(Session* session, const netaddr::Address& client);
  void sweep();
  void beat(size_t loop, size_t slot);
  void requestStarted() { activeRequests.fetch_add(1, std::memory_order_relaxed); }
  void requestFinished() {
    if (activeRequests.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown.load()) {
      std::lock_guard lock(mu);
      idle.notify_all();
    }
  }
  bool stopping() const { return shuttingDown.load(std::memory_order_relaxed); }

  // How often deadlines and running requests are looked at: a quarter of the shortest deadline,
  // between 5 ms and a second, and at least as often as a request may go unwatched.
  std::chrono::milliseconds sweepPeriod() const {
    std::chrono::milliseconds shortest{0};
    for (auto t : {options.headerTimeout, options.bodyTimeout, options.sendTimeout, options.idleTimeout})
      if (t.count() > 0 && (shortest.count() == 0 || t < shortest)) shortest = t;
    if (shortest.count() == 0) return kUnwatchedFor;
    return std::min(std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000)),
                    std::chrono::milliseconds(kUnwatchedFor));
  }
};

}  // namespace http
