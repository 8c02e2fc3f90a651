#include "pkg/fiber/fiber.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <thread>

// The sanitizers must be told when a thread changes stacks, or they take the fiber's frames for the
// thread's and report nonsense.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define FIBER_TSAN 1
#endif

namespace fiber {

namespace asio = boost::asio;
namespace fc = boost::context::detail;

namespace {

// Room for the deepest request path with the sanitizers' larger frames; pages cost memory only once
// touched.
constexpr size_t kStackBytes = 512 << 10;
// Stacks kept for reuse by each thread: enough for a burst of waiting requests without mapping anew.
constexpr size_t kCachedStacks = 64;

// What ended a park, beside a socket's readiness (Descriptor's bits).
enum Woke : unsigned { kByNotify = 4, kByTime = 8 };

struct Stack {
  char* base = nullptr;  ///< lowest usable address
  size_t size = 0;
};

size_t pageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

struct StackCache {
  std::vector<Stack> free;
  ~StackCache() {
    for (const Stack& s : free) munmap(s.base - pageSize(), s.size + pageSize());
  }
};
thread_local StackCache tStacks;

Stack takeStack() {
  if (!tStacks.free.empty()) {
    Stack s = tStacks.free.back();
    tStacks.free.pop_back();
    return s;
  }
  const size_t guard = pageSize();
  void* p = mmap(nullptr, kStackBytes + guard, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // An overflow faults on the guard page instead of writing over a neighbour.
  mprotect(p, guard, PROT_NONE);
  return {static_cast<char*>(p) + guard, kStackBytes};
}

void giveStack(Stack s) {
  if (tStacks.free.size() < kCachedStacks) {
    tStacks.free.push_back(s);
    return;
  }
  munmap(s.base - pageSize(), s.size + pageSize());
}

struct Fiber : std::enable_shared_from_this<Fiber> {
  Loop* loop = nullptr;
  std::function<void()> body;
  Stack stack;
  fc::fcontext_t self = nullptr;    ///< where the fiber goes on
  fc::fcontext_t caller = nullptr;  ///< where the loop goes on when the fiber parks
  uint64_t round = 0;               ///< counts parks, so that a late wake of an earlier one does nothing
  bool parked = false;
  bool finished = false;
  unsigned woke = 0;
#ifdef FIBER_TSAN
  void* tsanFiber = nullptr;
  void* tsanCaller = nullptr;
#endif
#ifdef FIBER_ASAN
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
#endif

  ~Fiber() {
    // A fiber still parked when its loop ends keeps its stack: what lives on it can no longer be
    // unwound, and may still be pointed at. (Only past a shutdown's deadline, as the process ends.)
    if (!finished) {
#ifdef FIBER_ASAN
      __lsan_register_root_region(stack.base, stack.size);
#endif
      return;
    }
#ifdef FIBER_TSAN
    __tsan_destroy_fiber(tsanFiber);
#endif
    giveStack(stack);
  }
};

thread_local Fiber* tCurrent = nullptr;

struct Ticket {
  std::shared_ptr<Fiber> fiber;
  uint64_t round;
  Clock::time_point since{};  ///< when a waiter on a condition began to wait
};

Ticket ticketOf(Fiber* f) { return {f->shared_from_this(), f->round}; }

// How much longer than the notifying loop's first waiter a fiber of another loop may wait before it
// goes first.
constexpr auto kFairWait = std::chrono::milliseconds(1);

// On the loop's thread, outside any fiber.
void resume(Fiber* f) {
  tCurrent = f;
#ifdef FIBER_TSAN
  f->tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(f->tsanFiber, 0);
#endif
#ifdef FIBER_ASAN
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, f->stack.base, f->stack.size);
#endif
  fc::transfer_t back = fc::jump_fcontext(f->self, f);
#ifdef FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  tCurrent = nullptr;
  f->self = back.fctx;
}

// On the fiber: back to the loop, until resumed (never, when `last`).
void switchOut(Fiber* f, [[maybe_unused]] bool last) {
#ifdef FIBER_TSAN
  __tsan_switch_to_fiber(f->tsanCaller, 0);
#endif
#ifdef FIBER_ASAN
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(last ? nullptr : &fake, f->callerBottom, f->callerSize);
#endif
  fc::transfer_t back = fc::jump_fcontext(f->caller, nullptr);
#ifdef FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake, &f->callerBottom, &f->callerSize);
#endif
  f->caller = back.fctx;
}

void entry(fc::transfer_t from) {
  Fiber* f = static_cast<Fiber*>(from.data);
  f->caller = from.fctx;
#ifdef FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &f->callerBottom, &f->callerSize);
#endif
  try {
    f->body();
    f->body = nullptr;
  } catch (...) {
    // As on a thread: an exception that leaves the fiber is a fault of the program.
    std::terminate();
  }
  f->finished = true;
  switchOut(f, true);
}

// On the loop's thread, outside any fiber.
void wakeHere(const Ticket& t, unsigned why) {
  Fiber* f = t.fiber.get();
  if (!f->parked || f->round != t.round) return;
  f->parked = false;
  ++f->round;
  f->woke = why;
  resume(f);
}

// From any thread.
void wakeLater(Ticket t, unsigned why) {
  asio::io_context& ioc = t.fiber->loop->context();
  asio::post(ioc, [t = std::move(t), why] { wakeHere(t, why); });
}

// Parks the current fiber until a wake of this round, or until the deadline; says what woke it.
unsigned park(Fiber* f, Clock::time_point deadline) {
  std::optional<asio::steady_timer> timer;
  if (deadline != Clock::time_point::max()) {
    timer.emplace(f->loop->context(), deadline);
    timer->async_wait([t = ticketOf(f)](const boost::system::error_code& ec) {
      if (ec != asio::error::operation_aborted) wakeHere(t, kByTime);
    });
  }
  f->parked = true;
  switchOut(f, false);
  return f->woke;
}

std::mutex& bindingsMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// ---- Loop ----

Loop::Loop(asio::io_context& ioc) : ioc_(ioc) {}

Loop::~Loop() {
  std::lock_guard lock(bindingsMutex());
  while (!bound_.empty()) bound_.back()->unbindLocked();
}

void Loop::start(std::function<void()> body) {
  if (tCurrent) {
    // A fiber is not a place to start another from: the new one begins once this one parks or ends.
    asio::post(ioc_, [this, body = std::move(body)]() mutable { start(std::move(body)); });
    return;
  }
  auto f = std::make_shared<Fiber>();
  f->loop = this;
  f->body = std::move(body);
  f->stack = takeStack();
#ifdef FIBER_ASAN
  // A reused stack may still carry the poisoned frames of the fiber that ran on it.
  __asan_unpoison_memory_region(f->stack.base, f->stack.size);
#endif
#ifdef FIBER_TSAN
  f->tsanFiber = __tsan_create_fiber(0);
#endif
  f->self = fc::make_fcontext(f->stack.base + f->stack.size, f->stack.size, &entry);
  resume(f.get());
}

bool InFiber() { return tCurrent != nullptr; }

void SleepFor(Clock::duration d) {
  if (Fiber* f = tCurrent) {
    (void)park(f, Clock::now() + d);
    return;
  }
  std::this_thread::sleep_for(d);
}

// ---- Condition ----

struct Condition::Parked {
  std::deque<Ticket> fibers;  ///< the longest-waiting first
};

Condition::Condition() : parked_(std::make_unique<Parked>()) {}
Condition::~Condition() = default;

void Condition::notifyAll() {
  threads_.notify_all();
  std::deque<Ticket> waking;
  {
    std::lock_guard lock(parkedMu_);
    waking.swap(parked_->fibers);
  }
  for (Ticket& t : waking) wakeLater(std::move(t), kByNotify);
}

void Condition::notifyOne() {
  threads_.notify_one();
  std::optional<Ticket> waking;
  {
    std::lock_guard lock(parkedMu_);
    auto& fibers = parked_->fibers;
    if (fibers.empty()) return;
    auto pick = fibers.begin();
    if (tCurrent && pick->fiber->loop != tCurrent->loop) {
      auto mine = std::find_if(fibers.begin(), fibers.end(),
                               [loop = tCurrent->loop](const Ticket& t) { return t.fiber->loop == loop; });
      if (mine != fibers.end() && mine->since - pick->since < kFairWait) pick = mine;
    }
    waking = std::move(*pick);
    fibers.erase(pick);
  }
  wakeLater(std::move(*waking), kByNotify);
}

bool Condition::waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                          std::optional<Clock::time_point> since) {
  Fiber* f = tCurrent;
  if (!f) {
    if (deadline == Clock::time_point::max()) {
      threads_.wait(lock);
      return true;
    }
    return threads_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }
  {
    Ticket t = ticketOf(f);
    t.since = since.value_or(Clock::now());
    std::lock_guard parkedLock(parkedMu_);
    auto& line = parked_->fibers;
    auto at = line.end();
    while (at != line.begin() && std::prev(at)->since > t.since) --at;
    line.insert(at, std::move(t));
  }
  // A notification from here on is posted to this fiber's loop, which runs it only once the fiber
  // has parked: none is lost.
  lock.unlock();
  const unsigned woke = park(f, deadline);
  lock.lock();
  if (woke == kByNotify) return true;
  std::lock_guard parkedLock(parkedMu_);
  std::erase_if(parked_->fibers, [f](const Ticket& t) { return t.fiber.get() == f; });
  return false;
}

// ---- Descriptor ----

// A socket registered with its loop's reactor. Asio's own waits (`stream_descriptor::async_wait`)
// re-arm the socket with a system call each time, as they cannot know whether readiness reported
// earlier has been used up; that call cost more than anything else in a database wait. Here a wait
// always follows a read, a write or a connect that found the socket not ready, so any readiness from
// then on comes as a new edge, which the reactor (edge-triggered, registered once) reports whatever
// came before. The wait is therefore queued as it is, never tried at once, and never re-arms.
struct Descriptor::Binding {
  using Reactor = asio::detail::reactor;

  class ReadyOp : public asio::detail::reactor_op {
   public:
    ReadyOp(Ticket t, unsigned why)
        : reactor_op(boost::system::error_code(), &ReadyOp::perform, &ReadyOp::complete),
          ticket(std::move(t)),
          why(why) {}

    bool queued = false;

   private:
    // Called once by start_op, before the operation is queued (to try it at once), and then when
    // the socket becomes ready.
    static status perform(reactor_op* base) { return static_cast<ReadyOp*>(base)->queued ? done : not_done; }
    // `owner` is null when the loop ends with the operation still queued.
    static void complete(void* owner, asio::detail::operation* base, const boost::system::error_code&,
                         std::size_t) {
      std::unique_ptr<ReadyOp> op(static_cast<ReadyOp*>(base));
      if (owner && op->ec_ != asio::error::operation_aborted) wakeHere(op->ticket, op->why);
    }

    Ticket ticket;
    unsigned why;
  };

  Binding(asio::io_context& ioc, int fd) : reactor(asio::use_service<Reactor>(ioc)), fd(fd) {
    reactor.init_task();
    if (const int err = reactor.register_descriptor(fd, data))
      throw boost::system::system_error(err, boost::system::system_category(), "registering a socket");
  }
  ~Binding() {
    // Out of the reactor, never closed: the socket is its owner's. Queued waits end as aborted.
    reactor.deregister_descriptor(fd, data, /*closing=*/false);
    reactor.cleanup_descriptor_data(data);
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  // On the loop's thread, the only one that runs its reactor: nothing performs the operation
  // between start_op and the flag.
  void await(int opType, Ticket t, unsigned why) {
    auto* op = new ReadyOp(std::move(t), why);
    reactor.start_op(opType, fd, data, op, /*is_continuation=*/false, /*allow_speculative=*/true);
    op->queued = true;
  }
  void cancel() { reactor.cancel_ops(fd, data); }

  Reactor& reactor;
  const int fd;
  Reactor::per_descriptor_data data = nullptr;
};

Descriptor::Descriptor(int fd) : fd_(fd) {}

Descriptor::~Descriptor() {
  std::lock_guard lock(bindingsMutex());
  unbindLocked();
}

void Descriptor::unbindLocked() {
  Loop* loop = loop_.load(std::memory_order_relaxed);
  if (!loop) return;
  binding_.reset();
  std::erase(loop->bound_, this);
  loop_.store(nullptr, std::memory_order_release);
}

bool Descriptor::registeredHere() const {
  return tCurrent && loop_.load(std::memory_order_acquire) == tCurrent->loop;
}

unsigned Descriptor::wait(unsigned want, Clock::time_point deadline) {
  Fiber* f = tCurrent;
  if (!f) {
    pollfd p{fd_, static_cast<short>(((want & kRead) ? POLLIN : 0) | ((want & kWrite) ? POLLOUT : 0)), 0};
    for (;;) {
      int ms = -1;
      if (deadline != Clock::time_point::max())
        ms = static_cast<int>(std::clamp<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, INT32_MAX));
      const int n = poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return kNone;
      // An error or a hang-up is for the caller's next read or write to report.
      if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return want;
      return ((p.revents & POLLIN) ? kRead : 0u) | ((p.revents & POLLOUT) ? kWrite : 0u);
    }
  }

  if (loop_.load(std::memory_order_acquire) != f->loop) {
    std::lock_guard lock(bindingsMutex());
    unbindLocked();
    binding_ = std::make_unique<Binding>(f->loop->context(), fd_);
    f->loop->bound_.push_back(this);
    loop_.store(f->loop, std::memory_order_release);
  }
  Binding& b = *binding_;
  if (want & kRead) b.await(Binding::Reactor::read_op, ticketOf(f), kRead);
  if (want & kWrite) b.await(Binding::Reactor::write_op, ticketOf(f), kWrite);
  const unsigned woke = park(f, deadline);
  // The other wait, or both after the deadline, must not outlive this one.
  if (woke != want) b.cancel();
  return woke == kByTime ? kNone : woke;
}

}  // namespace fiber
