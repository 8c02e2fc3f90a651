#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/fiber/fiber.h"
#include "pkg/metrics/registry.h"
#include "pkg/threadslot/threadslot.h"

namespace cache {

/// A finished answer worth keeping: its content type, body and entity tag (the status is always 200),
/// and for a large answer its gzip-compressed bytes and their own tag (else both empty). Tags and
/// compressed bytes are made once with the entry, so that a hit costs no digest and no compression.
struct Response {
  std::string contentType;
  std::string body;
  std::string etag;
  std::string gzipBody;
  std::string gzipEtag;
};

/// Answers kept in memory for a fixed time, within a byte budget (least recently used out first).
/// Concurrent misses of one key make one answer: the first caller fills it, the others wait for it.
/// Safe for use by any number of threads. The answers a thread found lately are also kept for the
/// threads of its slot (threadslot), a few each: a hit there takes no lock that the other threads
/// take, and is told to the shared order of use before the next answer is kept. An answer evicted
/// or past its time to live is found in no slot either.
class Store {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// Makes the answer of a miss; nullopt when it must not be kept (an error).
  using Fill = std::function<std::optional<Response>()>;

  Store(std::chrono::milliseconds ttl, size_t maxBytes, Clock clock = std::chrono::steady_clock::now);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  /// The fresh answer kept under `key`, or the answer `fill` makes (kept when it has one). When the
  /// caller that fills a key gets no answer to keep, each caller that waited for it fills on its own.
  /// Null when the caller's own fill gave nothing to keep.
  std::shared_ptr<const Response> get(std::string_view key, const Fill& fill);

  /// The fresh answer kept under `key`, or null; never fills.
  std::shared_ptr<const Response> peek(std::string_view key);

  /// Bytes held by the kept answers (keys, bodies in both codings, tags and a fixed overhead each).
  size_t bytes() const;

  /// Counts hits, misses, fills and evictions into `registry` and reports the size at each scrape.
  /// Call before the store is shared; `registry` must outlive the store.
  void attachMetrics(metrics::Registry& registry);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Response> value;
    std::chrono::steady_clock::time_point expires;
    size_t bytes;
  };
  struct Flight {
    bool done = false;
    std::shared_ptr<const Response> value;
  };

  // An answer a thread of one slot found lately; `used` says it was found here since the shared
  // order last heard of it.
  struct Recent {
    std::string key;
    std::shared_ptr<const Response> value;
    std::chrono::steady_clock::time_point expires;
    bool used = false;
  };
  struct alignas(64) Local {
    std::mutex mu;
    std::vector<Recent> recent;  ///< at most kRecent, the newest at the back
  };
  static constexpr size_t kRecent = 8;

  std::shared_ptr<const Response> recent(std::string_view key);
  void remember(std::string_view key, const std::shared_ptr<const Response>& value,
                std::chrono::steady_clock::time_point expires);
  // Moves the entries the slots found since the last time to the front of the order. Under mu_.
  void foldUses();
  void forget(const std::vector<std::string>& keys);
  // Keeps the answer; when it expires, or nullopt when it is too large to keep.
  std::optional<std::chrono::steady_clock::time_point> keep(std::string_view key,
                                                            std::shared_ptr<const Response> value);
  void drop(std::list<Entry>::iterator entry);

  const std::chrono::milliseconds ttl_;
  const size_t maxBytes_;
  const Clock clock_;
  std::array<Local, threadslot::kSlots> locals_;
  mutable std::mutex mu_;
  fiber::Condition landed_;  ///< a request waiting for another's fill may be a fiber
  std::list<Entry> lru_;     ///< most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  ///< views of the entries' keys
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
  size_t bytes_ = 0;
  // Null while metrics are off.
  metrics::CellCounter* hits_ = nullptr;
  metrics::CellCounter* misses_ = nullptr;
  metrics::CellCounter* fills_ = nullptr;
  metrics::CellCounter* evictions_ = nullptr;
  // Last, so that no scrape can read the store once the rest of it is going.
  std::unique_ptr<metrics::Registry::Refresher> refresher_;
};

}  // namespace cache
