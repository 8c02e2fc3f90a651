#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/metrics/registry.h"

namespace service {

/// How many failed sign-ins a key may have within the window; 0 turns a limit off.
struct LoginLimits {
  int64_t maxPerAccount = 10;
  int64_t maxPerAddress = 100;
  std::chrono::seconds window{900};
};

/// Counts failed sign-ins per account and per client address (an IPv6 client by its /64, which one
/// subscriber holds whole), in this process's memory only.
///
/// A key's failures are counted in a window that opens at its first failure; the failure that reaches
/// the limit locks the key for one whole window from then on. A window that passes below the limit
/// starts the count afresh. Each table keeps at most maxEntries keys; past that the key whose window
/// opened first (the one closest to expiring) is dropped. Safe to use from several threads: a large
/// table is split into stripes by key, each with a lock of its own, so that sign-ins of different keys
/// on different threads do not wait for each other; a full stripe then drops its own oldest key.
class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// Keys per table: some 20 MB of counters at most with short keys (callers keep keys short), and an
  /// attacker needs that many failed sign-ins, each a password check, to push one locked key out.
  static constexpr size_t kMaxEntries = 100000;

  explicit LoginThrottle(LoginLimits limits, Clock now = std::chrono::steady_clock::now,
                         size_t maxEntries = kMaxEntries);

  /// Whole seconds until the address may try again; 0 when it may now. Sign-in asks once per attempt
  /// and refuses on a wait, so a wait counts as a throttled sign-in.
  int64_t addressRetryAfter(std::string_view address);
  /// Whole seconds until the account may try again; 0 when it may now. Counted like the address's.
  int64_t accountRetryAfter(std::string_view account);
  /// Counts a failed sign-in against both keys; an empty key is not counted.
  void recordFailure(std::string_view account, std::string_view address);
  /// A successful sign-in: the account starts again from nothing (its address keeps its count).
  void clearAccount(std::string_view account);
  /// Counts throttled sign-ins into `registry` by the limit that refused them. Call before the
  /// throttle is shared; `registry` must outlive the throttle.
  void attachMetrics(metrics::Registry& registry);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Counters by key, with the keys in the order their windows opened.
  class Table {
   public:
    explicit Table(size_t maxEntries) : maxEntries_(maxEntries) {}
    int64_t retryAfter(std::string_view key, int64_t limit, std::chrono::seconds window, TimePoint now);
    void fail(std::string_view key, int64_t limit, std::chrono::seconds window, TimePoint now);
    void erase(std::string_view key);

   private:
    struct Entry {
      int64_t failures = 0;
      TimePoint opened;
      std::list<std::string>::iterator order;
    };
    void open(Entry& entry, TimePoint now);

    size_t maxEntries_;
    std::list<std::string> order_;                         // oldest window first
    std::unordered_map<std::string_view, Entry> entries_;  // keys point into order_
  };

  // A table of keys and the lock that guards it, on cache lines of its own.
  struct alignas(64) Stripe {
    explicit Stripe(size_t maxEntries) : table(maxEntries) {}
    std::mutex mu;
    Table table;
  };
  // The stripes of one table: as many as a table of this size should have, each holding its share.
  class Striped {
   public:
    explicit Striped(size_t maxEntries);
    Stripe& of(std::string_view key);

   private:
    std::vector<std::unique_ptr<Stripe>> stripes_;
  };

  LoginLimits limits_;
  Clock now_;
  Striped accounts_;
  Striped addresses_;
  // Null while metrics are off.
  prometheus::Counter* throttledAccounts_ = nullptr;
  prometheus::Counter* throttledAddresses_ = nullptr;
};

}  // namespace service
