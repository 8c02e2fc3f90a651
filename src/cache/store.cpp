/*
 * Caches answers in two layers: a short list of recent copies per slot, each under its own lock,
 * and a shared index with a use-ordered list under mu_, which keeps to the byte budget. A lookup
 * tries the slot first, then the index; on a miss one caller fills while others with the same key
 * wait on its Flight. Where both locks are held, mu_ is taken first, so recent and remember are
 * called without it.
 */
#include "cache/store.h"

#include <algorithm>

namespace cache {

namespace {

// Bookkeeping of one entry beyond its key and body: list node, index slot, answer record.
constexpr size_t kEntryOverhead = 160;

void add(metrics::CellCounter* counter) {
  if (counter) counter->add();
}

}  // namespace

Store::Store(std::chrono::milliseconds ttl, size_t maxBytes, Clock clock)
    : ttl_(ttl), maxBytes_(maxBytes), clock_(std::move(clock)) {}

std::shared_ptr<const Response> Store::recent(std::string_view key) {
  Local& local = locals_[threadslot::here()];
  std::lock_guard lock(local.mu);
  for (auto it = local.recent.begin(); it != local.recent.end(); ++it) {
    if (it->key != key) continue;
    if (!(clock_() < it->expires)) {
      local.recent.erase(it);
      return nullptr;
    }
    // Only marks the use, since reordering lru_ would need mu_; foldUses applies the mark later.
    it->used = true;
    add(hits_);
    return it->value;
  }
  return nullptr;
}

void Store::remember(std::string_view key, const std::shared_ptr<const Response>& value,
                     std::chrono::steady_clock::time_point expires) {
  Local& local = locals_[threadslot::here()];
  std::lock_guard lock(local.mu);
  std::erase_if(local.recent, [&](const Recent& r) { return r.key == key; });
  // A full slot loses its oldest insertion, whether or not that was used since.
  if (local.recent.size() >= kRecent) local.recent.erase(local.recent.begin());
  // The slot's copy counts its users in a block of its own: copies of the shared pointer itself
  // would have every thread write its one count.
  auto own = std::make_shared<std::shared_ptr<const Response>>(value);
  // The expiry is the shared entry's own, so copying does not lengthen an answer's life.
  local.recent.push_back(
      Recent{std::string(key), std::shared_ptr<const Response>(own, value.get()), expires, false});
}

// Needs mu_ held. Moves entries hit through a slot to the front of lru_, as those hits left the
// order untouched and eviction would otherwise take them for idle.
void Store::foldUses() {
  for (Local& local : locals_) {
    std::lock_guard lock(local.mu);
    for (Recent& r : local.recent) {
      if (!r.used) continue;
      r.used = false;
      if (auto found = index_.find(r.key); found != index_.end())
        lru_.splice(lru_.begin(), lru_, found->second);
    }
  }
}

// An answer pushed out of the budget is pushed out of every slot's copies too.
void Store::forget(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  for (Local& local : locals_) {
    std::lock_guard lock(local.mu);
    std::erase_if(local.recent,
                  [&](const Recent& r) { return std::ranges::find(keys, r.key) != keys.end(); });
  }
}

std::shared_ptr<const Response> Store::get(std::string_view key, const Fill& fill) {
  if (auto hit = recent(key)) return hit;
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lock(mu_);
    if (auto found = index_.find(key); found != index_.end()) {
      auto entry = found->second;
      if (clock_() < entry->expires) {
        lru_.splice(lru_.begin(), lru_, entry);
        add(hits_);
        auto value = entry->value;
        const auto expires = entry->expires;
        lock.unlock();
        remember(key, value, expires);
        return value;
      }
      drop(entry);
    }
    if (auto pending = flights_.find(std::string(key)); pending != flights_.end()) {
      std::shared_ptr<Flight> leader = pending->second;
      // landed_ serves every flight, so the wait checks this one's done flag; the copied pointer
      // keeps the Flight alive after the filler erases it from flights_.
      landed_.wait(lock, [&] { return leader->done; });
      if (leader->value) {
        add(hits_);  // answered without a fill of its own
        return leader->value;
      }
    } else {
      flight = std::make_shared<Flight>();
      flights_.emplace(std::string(key), flight);
    }
  }

  // Reached by the caller that owns the flight and by waiters whose flight brought no value; those
  // have a null flight, run their own fill and return its answer without keeping it.
  add(misses_);
  std::optional<Response> made;
  try {
    made = fill();
  } catch (...) {
    if (flight) {
      // Lands the flight without a value; otherwise its waiters would sleep on and later callers
      // would join a fill that has ended.
      std::lock_guard lock(mu_);
      flights_.erase(std::string(key));
      flight->done = true;
      landed_.notifyAll();
    }
    throw;
  }
  auto value = made ? std::make_shared<const Response>(std::move(*made)) : nullptr;
  if (!flight) return value;

  std::unique_lock lock(mu_);
  // The flight goes and a kept entry comes under one lock, so a newcomer cannot slip between them
  // and fill again.
  flights_.erase(std::string(key));
  flight->done = true;
  flight->value = value;
  std::optional<std::chrono::steady_clock::time_point> kept;
  if (value) kept = keep(key, value);
  landed_.notifyAll();
  lock.unlock();
  if (kept) remember(key, value, *kept);
  return value;
}

std::shared_ptr<const Response> Store::peek(std::string_view key) {
  if (auto hit = recent(key)) return hit;
  std::unique_lock lock(mu_);
  auto found = index_.find(key);
  // An expired entry counts as absent here but stays in place until get or keep drops it.
  if (found == index_.end() || !(clock_() < found->second->expires)) return nullptr;
  lru_.splice(lru_.begin(), lru_, found->second);
  add(hits_);
  auto value = found->second->value;
  const auto expires = found->second->expires;
  lock.unlock();
  remember(key, value, expires);
  return value;
}

size_t Store::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::optional<std::chrono::steady_clock::time_point> Store::keep(std::string_view key,
                                                                 std::shared_ptr<const Response> value) {
  const size_t size = key.size() + value->contentType.size() + value->body.size() + value->etag.size() +
                      value->gzipBody.size() + value->gzipEtag.size() + kEntryOverhead;
  // Even evicting everything could not make room for this one, so the other entries are left
  // alone.
  if (size > maxBytes_) return std::nullopt;
  // What was found since the last answer kept comes before it in the order.
  foldUses();
  // The emplace below would not replace an existing key and would leave the index on the old
  // entry.
  if (auto found = index_.find(key); found != index_.end()) drop(found->second);
  std::vector<std::string> evicted;
  // With a limit of 1000, 900 held and 300 to add, entries leave from the least recently used end
  // until at most 700 remain.
  while (!lru_.empty() && bytes_ + size > maxBytes_) {
    evicted.push_back(lru_.back().key);
    drop(std::prev(lru_.end()));
    add(evictions_);
  }
  forget(evicted);
  const auto expires = clock_() + ttl_;
  lru_.push_front(Entry{std::string(key), std::move(value), expires, size});
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += size;
  add(fills_);
  return expires;
}

// Needs mu_ held. The list node goes last because its size and key are read first.
void Store::drop(std::list<Entry>::iterator entry) {
  bytes_ -= entry->bytes;
  index_.erase(entry->key);
  lru_.erase(entry);
}

void Store::attachMetrics(metrics::Registry& registry) {
  auto counter = [&](const std::string& name, const std::string& help) {
    return &registry.cellCounter(registry.counter(name, help), {});
  };
  hits_ = counter("catalogue_cache_hits_total",
                  "Catalogue answers served from the cache, also to requests that waited for another's fill");
  misses_ = counter("catalogue_cache_misses_total", "Catalogue answers the cache had to have made");
  fills_ = counter("catalogue_cache_fills_total", "Catalogue answers kept in the cache");
  evictions_ =
      counter("catalogue_cache_evictions_total",
              "Cached catalogue answers pushed out by the byte budget (answers dropped because they expired "
              "are not counted)");
  auto& bytes = registry.gauge("catalogue_cache_bytes", "Bytes held by the cached catalogue answers").Add({});
  auto& entries = registry.gauge("catalogue_cache_entries", "Catalogue answers held in the cache").Add({});
  // The gauges are set at scrape time, and one lock makes both figures describe the same moment.
  refresher_ = registry.onScrape([this, &bytes, &entries] {
    std::lock_guard lock(mu_);
    bytes.Set(static_cast<double>(bytes_));
    entries.Set(static_cast<double>(lru_.size()));
  });
}

}  // namespace cache
