#include "cache/store.h"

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

std::shared_ptr<const Response> Store::get(std::string_view key, const Fill& fill) {
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lock(mu_);
    if (auto found = index_.find(key); found != index_.end()) {
      auto entry = found->second;
      if (clock_() < entry->expires) {
        lru_.splice(lru_.begin(), lru_, entry);
        add(hits_);
        return entry->value;
      }
      drop(entry);
    }
    if (auto pending = flights_.find(std::string(key)); pending != flights_.end()) {
      std::shared_ptr<Flight> leader = pending->second;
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

  add(misses_);
  std::optional<Response> made;
  try {
    made = fill();
  } catch (...) {
    if (flight) {
      std::lock_guard lock(mu_);
      flights_.erase(std::string(key));
      flight->done = true;
      landed_.notifyAll();
    }
    throw;
  }
  auto value = made ? std::make_shared<const Response>(std::move(*made)) : nullptr;
  if (!flight) return value;

  std::lock_guard lock(mu_);
  flights_.erase(std::string(key));
  flight->done = true;
  flight->value = value;
  if (value) keep(key, value);
  landed_.notifyAll();
  return value;
}

std::shared_ptr<const Response> Store::peek(std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end() || !(clock_() < found->second->expires)) return nullptr;
  lru_.splice(lru_.begin(), lru_, found->second);
  add(hits_);
  return found->second->value;
}

size_t Store::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void Store::keep(std::string_view key, std::shared_ptr<const Response> value) {
  const size_t size = key.size() + value->contentType.size() + value->body.size() + value->etag.size() +
                      value->gzipBody.size() + value->gzipEtag.size() + kEntryOverhead;
  if (size > maxBytes_) return;
  if (auto found = index_.find(key); found != index_.end()) drop(found->second);
  while (!lru_.empty() && bytes_ + size > maxBytes_) {
    drop(std::prev(lru_.end()));
    add(evictions_);
  }
  lru_.push_front(Entry{std::string(key), std::move(value), clock_() + ttl_, size});
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += size;
  add(fills_);
}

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
  refresher_ = registry.onScrape([this, &bytes, &entries] {
    std::lock_guard lock(mu_);
    bytes.Set(static_cast<double>(bytes_));
    entries.Set(static_cast<double>(lru_.size()));
  });
}

}  // namespace cache
