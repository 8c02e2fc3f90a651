#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace boost::asio {
class io_context;
}

/// Fibers: requests that wait (for the database, for a connection of the pool, for another request's
/// cache fill) without holding a thread. A fiber runs on the thread of one event loop and never moves;
/// while it waits, the loop serves other connections and other fibers.
///
/// Code below the handlers does not know whether it runs in a fiber: `Condition`, `Descriptor` and
/// `SleepFor` park the fiber when there is one and block the thread otherwise (password checks and
/// tests run on plain threads).
namespace fiber {

using Clock = std::chrono::steady_clock;

/// The fibers of one event loop: an io_context run by exactly one thread. It must end before its
/// io_context does, and after every fiber it started has finished.
class Loop {
 public:
  explicit Loop(boost::asio::io_context& ioc);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  /// Runs `body` in a new fiber, at once, up to its first wait. Call on the loop's thread, outside
  /// any fiber.
  void start(std::function<void()> body);

  boost::asio::io_context& context() const { return ioc_; }

 private:
  friend class Descriptor;
  boost::asio::io_context& ioc_;
  std::vector<class Descriptor*> bound_;  ///< registered with this loop's reactor; guarded by the bindings' mutex
};

/// True on a fiber's stack.
bool InFiber();

/// Waits `d`: parks the fiber, or sleeps the thread.
void SleepFor(Clock::duration d);

/// A condition variable that parks fibers: a waiting fiber lets its loop go on, a waiting thread
/// blocks. Notify while holding the mutex the waiters hold, as the state they wait for changes
/// under it.
class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void notifyAll();
  /// Wakes one fiber and one thread, for a change that only one waiter can use (a connection back
  /// in the pool): waking all would have every other one park again. The fiber is the longest-waiting
  /// one of the caller's own loop, which wakes without a system call and finds what the caller let go
  /// already registered with its reactor, unless a fiber of another loop has waited a while longer.
  void notifyOne();
  /// May wake spuriously.
  void wait(std::unique_lock<std::mutex>& lock) { (void)waitUntil(lock, Clock::time_point::max()); }
  /// False when the deadline passed first. May wake spuriously. Fibers wait in line by `since`, when
  /// they began to wait: one that waits again (woken for nothing, or to look at its cancel flag) keeps
  /// its place.
  bool waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                 std::optional<Clock::time_point> since = std::nullopt);

  template <std::predicate Pred>
  void wait(std::unique_lock<std::mutex>& lock, Pred ready) {
    while (!ready()) wait(lock);
  }
  template <std::predicate Pred>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Pred ready) {
    while (!ready())
      if (!waitUntil(lock, deadline)) return ready();
    return true;
  }

 private:
  struct Parked;
  std::condition_variable threads_;
  std::mutex parkedMu_;
  std::unique_ptr<Parked> parked_;  ///< fibers to wake
};

/// A socket someone else owns (and closes), waited on for readiness. In a fiber the wait goes
/// through the loop's reactor (the socket stays registered with it between waits); elsewhere
/// through poll(2). Used by one fiber or thread at a time; may be destroyed on any thread.
class Descriptor {
 public:
  enum Ready : unsigned { kNone = 0, kRead = 1, kWrite = 2 };

  explicit Descriptor(int fd);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  /// Waits until the socket is readable or writable, as `want` asks, or the deadline passes (kNone).
  /// Wait only once a read, write or connect has found the socket not ready: in a fiber, readiness
  /// that came before that and was left unused is not reported again.
  unsigned wait(unsigned want, Clock::time_point deadline);
  int fd() const { return fd_; }
  /// True in a fiber whose loop this socket is registered with: waiting costs no registration.
  bool registeredHere() const;

 private:
  friend class Loop;
  struct Binding;
  void unbindLocked();

  const int fd_;
  /// The loop it is registered with. Changed only under the bindings' mutex, by its user or by the
  /// end of that loop, so a user that reads its own loop here may use the binding without the lock.
  std::atomic<Loop*> loop_ = nullptr;
  std::unique_ptr<Binding> binding_;
};

}  // namespace fiber
