#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "database/connection.h"
#include "database/error.h"
#include "database/nodes.h"
#include "pkg/fiber/fiber.h"
#include "pkg/metrics/registry.h"

namespace database {

struct PoolLimits {
  size_t maxOpen = 1;
  size_t maxIdle = 1;                   ///< at most maxOpen
  std::chrono::seconds maxLifetime{0};  ///< 0: connections are never retired for age
  std::chrono::seconds maxIdleTime{0};  ///< 0: no idle-time limit
};

/// The connections shared by every request. Taking one waits while `maxOpen` are in use, for as
/// long as the caller's cancel flag stays clear (a fiber parks meanwhile). With several servers, new
/// connections go where `nodes` says; idle ones to a server marked down are dropped, and those to a
/// server after the preferred one are closed as they come back.
class Pool {
 public:
  /// A connection on loan; it returns to the pool when the lease ends, or is closed when it was
  /// marked broken.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    void markBroken() { broken_ = true; }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
    bool broken_ = false;
  };

  /// `nodes` must outlive the pool.
  Pool(Nodes& nodes, PoolLimits limits);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// `cancel` may be null (never cancelled).
  std::expected<Lease, Error> acquire(const std::atomic<bool>* cancel);
  /// Adds an already open connection as idle.
  void put(std::unique_ptr<Connection> conn);
  /// Refuses new loans, closes the idle connections and waits until every loan has ended, or until
  /// the deadline: loans still out then end later, and the error counts them.
  std::expected<void, Error> close(
      Connection::Clock::time_point deadline = Connection::Clock::time_point::max());
  /// Reports the open, idle and lent connections at each scrape and times each wait for a
  /// connection. Call before the pool is shared; `registry` must outlive the pool.
  void attachMetrics(metrics::Registry& registry);

 private:
  using Clock = Connection::Clock;
  void release(std::unique_ptr<Connection> conn, bool broken);
  bool tooOld(const Connection& c, Clock::time_point now) const;
  bool idleTooLong(const Connection& c, Clock::time_point now) const;
  bool elsewhere(const Connection& c) const;
  // Moves idle connections past their idle time (the oldest, at the front) into `out`.
  void takeStale(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out);
  // Closes connections taken out of the pool, outside the lock (closing talks to the server), and
  // only then frees their places, so that the open limit holds on the server's side too.
  void discard(std::vector<std::unique_ptr<Connection>>& conns, std::unique_lock<std::mutex>& lock);

  Nodes& nodes_;
  const PoolLimits limits_;
  std::mutex mu_;
  fiber::Condition changed_;
  std::vector<std::unique_ptr<Connection>> idle_;  ///< most recently used at the back
  size_t open_ = 0;                                ///< idle, on loan, or being opened
  Clock::time_point lastBack_{};                   ///< when a loan last ended
  Clock::time_point lastBroken_{};                 ///< when a loan last ended with its connection broken
  bool closed_ = false;
  prometheus::Histogram* waitSeconds_ = nullptr;  ///< null: metrics are off
  // Last, so that no scrape can read the pool once the rest of it is going.
  std::unique_ptr<metrics::Registry::Refresher> refresher_;
};

}  // namespace database
