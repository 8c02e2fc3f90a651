#pragma once

#include <array>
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
#include "pkg/threadslot/threadslot.h"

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
///
/// A connection given back is kept, up to kLocalIdle of them, for the threads of the giver's slot
/// (threadslot), and taken from there first: a thread that runs statement after statement, as each
/// request does, takes no lock that the other threads take. Connections kept so count as idle (they
/// may lift the idle ones past `maxIdle` by that many a slot); a caller that finds none anywhere else
/// takes one kept for another slot before it opens or waits, and while anyone waits, connections
/// given back go to the waiters.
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

  // Idle connections kept for the threads of one slot, on cache lines of their own.
  struct alignas(64) Local {
    std::mutex mu;
    std::vector<std::unique_ptr<Connection>> idle;  ///< most recently used at the back
  };
  static constexpr size_t kLocalIdle = 2;

  // A usable connection kept for the caller's slot, or null (one that is not usable is closed).
  std::unique_ptr<Connection> takeLocal();
  // A connection kept for any slot, without a check; null when none is. Under mu_.
  std::unique_ptr<Connection> stealLocal();
  // Keeps a connection for the caller's slot; false when it should go to the shared pool instead.
  bool keepLocal(std::unique_ptr<Connection>& conn, Clock::time_point now);
  bool usable(const Connection& c, Clock::time_point now, bool trusted) const;
  bool trusted(const Connection& c, Clock::time_point now) const;
  size_t localIdle();

  Nodes& nodes_;
  const PoolLimits limits_;
  std::array<Local, threadslot::kSlots> locals_;
  std::mutex mu_;
  fiber::Condition changed_;
  std::vector<std::unique_ptr<Connection>> idle_;  ///< most recently used at the back
  size_t open_ = 0;                                ///< idle (shared or kept), on loan, or being opened
  Clock::time_point lastBack_{};                   ///< when a loan last ended in the shared pool
  /// When a loan last ended with its connection broken (steady-clock ticks); written under mu_.
  std::atomic<Clock::rep> lastBroken_{0};
  std::atomic<bool> closed_{false};               ///< written under mu_
  std::atomic<size_t> waiting_{0};                ///< callers waiting for a connection; written under mu_
  prometheus::Histogram* waitSeconds_ = nullptr;  ///< null: metrics are off
  // Last, so that no scrape can read the pool once the rest of it is going.
  std::unique_ptr<metrics::Registry::Refresher> refresher_;
};

}  // namespace database
