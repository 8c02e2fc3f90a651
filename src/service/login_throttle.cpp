/*
 * Slows down password guessing by counting failed sign-ins per account and per client address. A
 * caller asks both retry methods before checking a password, then reports the outcome through
 * recordFailure or clearAccount. Each call finds the stripe of its key and works on that stripe's
 * table under its lock. A table pairs a map of counters with a list of keys by window age, and the
 * two must change together.
 */
#include "service/login_throttle.h"

#include <algorithm>
#include <functional>

#include "pkg/netaddr/netaddr.h"

namespace service {

namespace {

// Stripes of a large table: enough that threads signing in different keys seldom meet.
constexpr size_t kStripes = 64;
// The default of 100000 keys lies above this, so it gets 64 stripes of 1563 keys each.
constexpr size_t kMinStripedEntries = 64 * 1024;

// Keeps the clock arithmetic far from overflow whatever the configuration says.
constexpr std::chrono::seconds kMaxWindow{int64_t{10} * 365 * 24 * 3600};

// Rounded up, so that a client who waits as told is not early: 29.2 seconds left gives 30. At
// least 1, because 0 means no wait.
int64_t wholeSecondsUntil(std::chrono::steady_clock::time_point end,
                          std::chrono::steady_clock::time_point now) {
  return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(end - now).count());
}

int64_t counted(int64_t wait, prometheus::Counter* refusals) {
  if (wait > 0 && refusals) refusals->Increment();
  return wait;
}

}  // namespace

LoginThrottle::Striped::Striped(size_t maxEntries) {
  // Small tables keep one stripe, so that the oldest key of the whole table is the one dropped.
  const size_t stripes = maxEntries >= kMinStripedEntries ? kStripes : 1;
  // The share is rounded up, so the stripes together hold at least maxEntries.
  for (size_t i = 0; i < stripes; ++i)
    stripes_.push_back(std::make_unique<Stripe>((maxEntries + stripes - 1) / stripes));
}

// Needs no lock: the stripes are fixed after construction, and a key hashes to the same one each
// time.
LoginThrottle::Stripe& LoginThrottle::Striped::of(std::string_view key) {
  return *stripes_[std::hash<std::string_view>{}(key) % stripes_.size()];
}

LoginThrottle::LoginThrottle(LoginLimits limits, Clock now, size_t maxEntries)
    : limits_(limits), now_(std::move(now)), accounts_(maxEntries), addresses_(maxEntries) {
  // A window of zero would be over as soon as it opened, and no lock would hold.
  limits_.window = std::clamp(limits_.window, std::chrono::seconds(1), kMaxWindow);
}

int64_t LoginThrottle::addressRetryAfter(std::string_view address) {
  const std::string key = netaddr::clientKey(address);
  Stripe& stripe = addresses_.of(key);
  std::lock_guard lock(stripe.mu);
  return counted(stripe.table.retryAfter(key, limits_.maxPerAddress, limits_.window, now_()),
                 throttledAddresses_);
}

int64_t LoginThrottle::accountRetryAfter(std::string_view account) {
  Stripe& stripe = accounts_.of(account);
  std::lock_guard lock(stripe.mu);
  return counted(stripe.table.retryAfter(account, limits_.maxPerAccount, limits_.window, now_()),
                 throttledAccounts_);
}

void LoginThrottle::recordFailure(std::string_view account, std::string_view address) {
  // An empty address stays an empty key, which Table::fail ignores.
  const std::string key = address.empty() ? std::string() : netaddr::clientKey(address);
  const TimePoint now = now_();
  {
    // The inner block releases the account's lock before the address's is taken, so no thread
    // holds two stripe locks and they cannot deadlock.
    Stripe& stripe = accounts_.of(account);
    std::lock_guard lock(stripe.mu);
    stripe.table.fail(account, limits_.maxPerAccount, limits_.window, now);
  }
  Stripe& stripe = addresses_.of(key);
  std::lock_guard lock(stripe.mu);
  stripe.table.fail(key, limits_.maxPerAddress, limits_.window, now);
}

void LoginThrottle::clearAccount(std::string_view account) {
  Stripe& stripe = accounts_.of(account);
  std::lock_guard lock(stripe.mu);
  stripe.table.erase(account);
}

void LoginThrottle::attachMetrics(metrics::Registry& registry) {
  auto& throttled =
      registry.counter("catalogue_sign_ins_throttled_total",
                       "Sign-ins refused because the account or the client address failed too often");
  // These pointers are written without a lock, hence the call before sharing.
  throttledAccounts_ = &throttled.Add({{"by", "account"}});
  throttledAddresses_ = &throttled.Add({{"by", "address"}});
}

int64_t LoginThrottle::Table::retryAfter(std::string_view key, int64_t limit, std::chrono::seconds window,
                                         TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  const TimePoint closes = it->second.opened + window;
  // An expired entry is removed on lookup, so even asking changes the table and needs the lock.
  if (now >= closes) {
    erase(key);
    return 0;
  }
  return it->second.failures >= limit ? wholeSecondsUntil(closes, now) : 0;
}

// With a limit of 3 and a window of 900 seconds, failures at 0, 100 and 200 lock the key until
// 1100. A fourth at 300, from an attempt already under way, raises the count but does not extend
// the lock.
void LoginThrottle::Table::fail(std::string_view key, int64_t limit, std::chrono::seconds window,
                                TimePoint now) {
  // A limit that is off keeps no counters, so retryAfter finds nothing to hold against the key.
  if (limit <= 0 || key.empty() || maxEntries_ == 0) return;
  auto it = entries_.find(key);
  if (it != entries_.end() && now >= it->second.opened + window) {
    it->second.failures = 0;
    open(it->second, now);
  }
  if (it == entries_.end()) {
    if (entries_.size() >= maxEntries_) erase(order_.front());
    // The list owns the key's text and the map only views it; list nodes stay in place, so the
    // view holds until the node is erased.
    order_.emplace_back(key);
    it = entries_.emplace(order_.back(), Entry{0, now, std::prev(order_.end())}).first;
  }
  // Reaching the limit locks the key for a whole window from this failure.
  if (++it->second.failures == limit) open(it->second, now);
}

void LoginThrottle::Table::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // The iterator is copied out before its entry goes, and the list node goes last because the
  // map's key views its text.
  auto order = it->second.order;
  entries_.erase(it);
  order_.erase(order);
}

// Moving the node to the back keeps the list sorted by opening time without invalidating its
// iterator.
void LoginThrottle::Table::open(Entry& entry, TimePoint now) {
  entry.opened = now;
  order_.splice(order_.end(), order_, entry.order);
}

}  // namespace service
