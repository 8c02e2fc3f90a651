#include "database/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace database {
namespace {

// Cancellation is a flag without a notification, so a waiting caller looks at it this often.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
// Past the idle limit a new connection would be closed again on its return, so the pool grows past it
// only when no connection has come back for this long (statements stuck, not merely many). Requests
// in fibers are not bounded by a number of threads: without this, every burst past the idle limit
// would open connections only to close them on return (one costs the database more than a short
// statement does).
constexpr auto kGrowWait = std::chrono::milliseconds(50);
// A connection back in the pool for less than this, with none come back broken since, is taken
// without asking the kernel whether the server closed it: under load that check was one system call
// per statement, for a server that closes a connection so soon only as it goes down. The first
// statement to meet such a connection fails (a read is repeated on another connection), and from then
// on every connection idle since before it is checked again.
constexpr auto kTrustedIdle = std::chrono::milliseconds(500);

// Observes the time since the first wait of an acquisition when it ends, however it ends. Made before
// the pool's lock is taken, so that it observes after the lock is released.
struct WaitTimer {
  prometheus::Histogram* histogram;
  std::optional<Connection::Clock::time_point> since;

  ~WaitTimer() {
    if (since) histogram->Observe(std::chrono::duration<double>(Connection::Clock::now() - *since).count());
  }
};

}  // namespace

Pool::Lease::~Lease() {
  if (conn_) pool_->release(std::move(conn_), broken_);
}

Pool::Pool(Nodes& nodes, PoolLimits limits) : nodes_(nodes), limits_(limits) {}

Pool::~Pool() { (void)close(); }

bool Pool::tooOld(const Connection& c, Clock::time_point now) const {
  return limits_.maxLifetime.count() > 0 && now - c.createdAt >= limits_.maxLifetime;
}

bool Pool::idleTooLong(const Connection& c, Clock::time_point now) const {
  return limits_.maxIdleTime.count() > 0 && now - c.idleSince >= limits_.maxIdleTime;
}

// A connection to a server marked down, or after the one new connections go to: kept, it would hold
// the pool on a fallback server long after the preferred one is back. (While that one is due for
// another try, the connections coming back are closed until the next opened finds whether it is.)
bool Pool::elsewhere(const Connection& c) const {
  if (!nodes_.several()) return false;
  const size_t preferred = nodes_.preferred();
  return nodes_.down(c.node) || (preferred != Nodes::kNone && c.node > preferred);
}

void Pool::takeStale(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out) {
  auto fresh = std::find_if(idle_.begin(), idle_.end(), [&](const auto& c) { return !idleTooLong(*c, now); });
  std::move(idle_.begin(), fresh, std::back_inserter(out));
  idle_.erase(idle_.begin(), fresh);
}

void Pool::discard(std::vector<std::unique_ptr<Connection>>& conns, std::unique_lock<std::mutex>& lock) {
  if (conns.empty()) return;
  const size_t n = conns.size();
  lock.unlock();
  conns.clear();
  lock.lock();
  open_ -= n;
  // One freed place serves one waiter; a closing pool's waiter needs every change.
  if (n > 1 || closed_.load())
    changed_.notifyAll();
  else
    changed_.notifyOne();
}

bool Pool::usable(const Connection& c, Clock::time_point now, bool trusted) const {
  return !idleTooLong(c, now) && !tooOld(c, now) && !nodes_.down(c.node) && (trusted || c.idleAndAlive());
}

// Back a moment ago, with none come back broken since: lent without asking the kernel.
bool Pool::trusted(const Connection& c, Clock::time_point now) const {
  return now - c.idleSince < kTrustedIdle && c.idleSince.time_since_epoch().count() > lastBroken_.load();
}

std::unique_ptr<Connection> Pool::takeLocal() {
  Local& local = locals_[threadslot::here()];
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard lock(local.mu);
    if (local.idle.empty()) return nullptr;
    conn = std::move(local.idle.back());
    local.idle.pop_back();
  }
  const auto now = Clock::now();
  if (usable(*conn, now, trusted(*conn, now))) return conn;
  std::vector<std::unique_ptr<Connection>> closing;
  closing.push_back(std::move(conn));
  std::unique_lock lock(mu_);
  discard(closing, lock);
  return nullptr;
}

std::unique_ptr<Connection> Pool::stealLocal() {
  for (Local& local : locals_) {
    std::lock_guard lock(local.mu);
    if (local.idle.empty()) continue;
    auto conn = std::move(local.idle.back());
    local.idle.pop_back();
    return conn;
  }
  return nullptr;
}

bool Pool::keepLocal(std::unique_ptr<Connection>& conn, Clock::time_point now) {
  if (closed_.load() || waiting_.load() > 0 || tooOld(*conn, now) || elsewhere(*conn)) return false;
  Local& local = locals_[threadslot::here()];
  {
    std::lock_guard lock(local.mu);
    if (local.idle.size() >= kLocalIdle) return false;
    conn->idleSince = now;
    local.idle.push_back(std::move(conn));
  }
  // A caller that began to wait, or a close that began, after this looked has either seen the
  // connection here (it looks after it says so, this looks after putting it here) or is seen now: then
  // it goes to the shared pool, unless somebody has taken it already.
  if (waiting_.load() == 0 && !closed_.load()) return true;
  std::lock_guard lock(local.mu);
  if (local.idle.empty()) return true;
  conn = std::move(local.idle.back());
  local.idle.pop_back();
  return false;
}

size_t Pool::localIdle() {
  size_t n = 0;
  for (Local& local : locals_) {
    std::lock_guard lock(local.mu);
    n += local.idle.size();
  }
  return n;
}

std::expected<Pool::Lease, Error> Pool::acquire(const std::atomic<bool>* cancel) {
  if (!closed_.load() && !(cancel && cancel->load(std::memory_order_relaxed)))
    if (auto conn = takeLocal()) return Lease(this, std::move(conn));
  WaitTimer waited{waitSeconds_, std::nullopt};
  // Counted among the waiters from just before the last look for a kept connection until the end.
  struct Waiter {
    std::atomic<size_t>& waiting;
    bool counted = false;
    ~Waiter() {
      if (counted) waiting.fetch_sub(1);
    }
  } waiter{waiting_};
  std::unique_lock lock(mu_);
  std::vector<std::unique_ptr<Connection>> stale;
  std::optional<Clock::time_point> waitingSince;
  for (;;) {
    if (closed_.load()) return std::unexpected(Error{Error::Kind::kClosed, 0, "database is closed"});
    if (cancel && cancel->load(std::memory_order_relaxed))
      return std::unexpected(Error{Error::Kind::kCancelled, 0, std::string(kCancelledText)});

    const auto now = Clock::now();
    takeStale(now, stale);
    std::unique_ptr<Connection> conn;
    if (!idle_.empty()) {
      // The most recently used, preferring one that the caller's loop already watches: moving a
      // connection to another loop costs two system calls.
      auto pick = std::prev(idle_.end());
      if (fiber::InFiber())
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
          if ((*it)->registeredHere()) {
            pick = std::prev(it.base());
            break;
          }
      conn = std::move(*pick);
      idle_.erase(pick);
    } else if (stale.empty()) {
      conn = stealLocal();  // kept for another slot
    }
    if (conn) {
      const bool trust = trusted(*conn, now);
      lock.unlock();
      const bool ok = usable(*conn, now, trust);
      lock.lock();
      if (ok) {
        discard(stale, lock);
        return Lease(this, std::move(conn));
      }
      stale.push_back(std::move(conn));
      continue;
    }
    if (!stale.empty()) {
      discard(stale, lock);
      continue;
    }
    const bool mayOpen = open_ < limits_.maxOpen;
    const auto growAt = std::max(waitingSince.value_or(now), lastBack_) + kGrowWait;
    if (mayOpen && (open_ < limits_.maxIdle || now >= growAt)) {
      ++open_;
      lock.unlock();
      auto opened = nodes_.open();
      if (opened) return Lease(this, std::move(*opened));
      lock.lock();
      --open_;
      changed_.notifyAll();
      return std::unexpected(std::move(opened.error()));
    }
    if (!waiter.counted) {
      // Said before one more look, so that a connection kept from now on comes to the shared pool.
      waiter.counted = true;
      waiting_.fetch_add(1);
      continue;
    }
    if (waitSeconds_ && !waited.since) waited.since = now;
    auto until = cancel ? now + kCancelPoll : Clock::time_point::max();
    if (mayOpen) until = std::min(until, growAt);
    if (!waitingSince) waitingSince = now;
    changed_.waitUntil(lock, until, waitingSince);
  }
}

void Pool::put(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  conn->idleSince = Clock::now();
  idle_.push_back(std::move(conn));
  ++open_;
}

void Pool::release(std::unique_ptr<Connection> conn, bool broken) {
  const auto now = Clock::now();
  if (!broken && keepLocal(conn, now)) return;
  std::vector<std::unique_ptr<Connection>> closing;
  std::unique_lock lock(mu_);
  lastBack_ = now;
  if (broken) lastBroken_.store(now.time_since_epoch().count());
  takeStale(now, closing);
  if (broken || closed_ || idle_.size() >= limits_.maxIdle || tooOld(*conn, now) || elsewhere(*conn)) {
    closing.push_back(std::move(conn));
  } else {
    conn->idleSince = now;
    idle_.push_back(std::move(conn));
    changed_.notifyOne();
  }
  discard(closing, lock);
}

std::expected<void, Error> Pool::close(Clock::time_point deadline) {
  std::vector<std::unique_ptr<Connection>> idle;
  std::unique_lock lock(mu_);
  closed_.store(true);
  idle.swap(idle_);
  while (auto kept = stealLocal()) idle.push_back(std::move(kept));
  discard(idle, lock);
  changed_.notifyAll();
  auto allReturned = [this] { return open_ == 0; };
  if (deadline == Clock::time_point::max()) {
    changed_.wait(lock, allReturned);
  } else if (!changed_.waitUntil(lock, deadline, allReturned)) {
    // A statement stuck on the server (a lock wait, say) must not hold up the end of the process.
    return std::unexpected(
        Error{Error::Kind::kClosed, 0, fmt::format("{} connections still in use at the deadline", open_)});
  }
  return {};
}

void Pool::attachMetrics(metrics::Registry& registry) {
  waitSeconds_ =
      &registry
           .histogram("catalogue_db_pool_wait_seconds",
                      "Time acquisitions that found no free database connection waited for one (or gave up)")
           .Add({}, metrics::durationBuckets());
  auto& open = registry
                   .gauge("catalogue_db_pool_open_connections",
                          "Database connections open: idle, in use, or being opened")
                   .Add({});
  auto& idle =
      registry.gauge("catalogue_db_pool_idle_connections", "Database connections idle in the pool").Add({});
  auto& inUse = registry
                    .gauge("catalogue_db_pool_in_use_connections",
                           "Database connections lent to statements (or being opened)")
                    .Add({});
  refresher_ = registry.onScrape([this, &open, &idle, &inUse] {
    std::lock_guard lock(mu_);
    const size_t idleNow = idle_.size() + localIdle();
    open.Set(static_cast<double>(open_));
    idle.Set(static_cast<double>(idleNow));
    inUse.Set(static_cast<double>(open_ - idleNow));
  });
}

}  // namespace database
