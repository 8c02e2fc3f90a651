/*
 * Checks the answer cache, cache::Store, and the builder of its keys. A test asks the store for a
 * key and hands it a fill, which the store runs when it holds no live answer; counting the runs of
 * the fill shows whether an answer was kept, expired, evicted or shared. Time comes from a clock
 * the test moves by hand, so expiry needs no waiting, and where metrics are attached the figures
 * are read back from the registry's text output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache/key.h"
#include "cache/store.h"
#include "support/exposition.h"

namespace {

using namespace std::chrono_literals;
using testing_support::sampleValue;

// A clock that moves only when told to.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  // The function handed out reads now through this, so a later change of clock.now is seen by the
  // store at once. The FakeClock must therefore outlive the store that uses it.
  cache::Store::Clock fn() {
    return [this] { return now; };
  }
};

// A fill that counts its calls and answers `body`.
struct CountingFill {
  std::string body;
  int calls = 0;
  // Every function made here points back to the same object: calls adds up over several get()
  // calls, and a new body shows in the next fill. The object must stay in place while such a
  // function is in use.
  cache::Store::Fill fn() {
    return [this]() -> std::optional<cache::Response> {
      ++calls;
      return cache::Response{"application/json", body, "", "", ""};
    };
  }
};

TEST(CacheStoreTest, KeepsAnAnswerForItsTimeToLive) {
  FakeClock clock;
  cache::Store store(1000ms, 1 << 20, clock.fn());
  CountingFill fill{"first"};

  EXPECT_EQ(store.peek("k"), nullptr);
  EXPECT_EQ(store.get("k", fill.fn())->body, "first");
  // One millisecond short of the limit the answer is still served. Reading it now does not renew
  // it either: 1 ms later, at exactly 1000 ms after the fill, it is gone.
  clock.now += 999ms;
  EXPECT_EQ(store.get("k", fill.fn())->body, "first");
  EXPECT_EQ(store.peek("k")->body, "first");
  EXPECT_EQ(fill.calls, 1);

  fill.body = "second";
  clock.now += 1ms;  // the time-to-live has passed
  EXPECT_EQ(store.peek("k"), nullptr);
  EXPECT_EQ(store.get("k", fill.fn())->body, "second");
  EXPECT_EQ(store.get("k", fill.fn())->body, "second");
  EXPECT_EQ(fill.calls, 2);
}

TEST(CacheStoreTest, EvictsTheLeastRecentlyUsedWithinItsBudget) {
  // An entry costs 1 byte of key, 1000 of body, 16 for "application/json" and 160 of overhead,
  // 1177 in all. The budget is 2 * 1177 + 100 = 2454, while three entries would need 3531.
  const std::string body(1000, 'x');
  // Room for two answers of this size with their overhead, not three.
  cache::Store store(1h, 2 * (1 + body.size() + 16 + 160) + 100);
  CountingFill a{body}, b{body}, c{body};

  store.get("a", a.fn());
  store.get("b", b.fn());
  store.get("a", a.fn());  // a is now more recent than b
  store.get("c", c.fn());  // over budget: b goes
  EXPECT_LE(store.bytes(), 2 * (1 + body.size() + 16 + 160) + 100);

  store.get("a", a.fn());
  store.get("c", c.fn());
  // The counts of a and c are checked before b is asked for again, because storing b anew goes
  // over the budget and pushes another entry out.
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(c.calls, 1);
  store.get("b", b.fn());
  EXPECT_EQ(b.calls, 2) << "b was evicted";

  CountingFill huge{std::string(10000, 'y')};
  store.get("huge", huge.fn());
  store.get("huge", huge.fn());
  EXPECT_EQ(huge.calls, 2) << "an answer larger than the whole budget is never kept";
}

TEST(CacheStoreTest, KeepsNoErrors) {
  cache::Store store(1h, 1 << 20);
  int calls = 0;
  auto failing = [&]() -> std::optional<cache::Response> {
    ++calls;
    return std::nullopt;
  };
  // A fill without an answer gives the caller a null pointer and leaves nothing behind, so the
  // second get() runs the fill again.
  EXPECT_EQ(store.get("k", failing), nullptr);
  EXPECT_EQ(store.get("k", failing), nullptr);
  EXPECT_EQ(calls, 2);

  auto throwing = []() -> std::optional<cache::Response> { throw std::runtime_error("fault"); };
  // The exception reaches the caller of get(). The same key is then asked for again, to show that
  // the store does not go on treating the failed fill as under way.
  EXPECT_THROW(store.get("k", throwing), std::runtime_error);
  CountingFill fill{"ok"};
  EXPECT_EQ(store.get("k", fill.fn())->body, "ok") << "a fill that threw leaves no pending answer behind";
  EXPECT_GT(store.bytes(), 0u);
}

TEST(CacheStoreTest, CountsTheCompressedCopyInItsBudget) {
  const std::string body(1000, 'x');
  cache::Store plain(1h, 1 << 20), both(1h, 1 << 20);
  // The two stores differ only in the compressed copy and its tag: 300 bytes of z, and 4 for the
  // letters t and z with their quotes.
  plain.get("k", [&] { return std::optional(cache::Response{"application/json", body, "\"t\"", "", ""}); });
  both.get("k", [&] {
    return std::optional(cache::Response{"application/json", body, "\"t\"", std::string(300, 'z'), "\"tz\""});
  });
  EXPECT_EQ(both.bytes(), plain.bytes() + 300 + 4);
}

// Concurrent misses of one key: the first caller fills, the others wait and share its answer.
TEST(CacheStoreTest, ConcurrentMissesFillOnce) {
  constexpr int kCallers = 16;
  for (bool fillSucceeds : {true, false}) {
    SCOPED_TRACE(fillSucceeds ? "answer kept" : "no answer to keep");
    metrics::Registry registry;  // outlives the store
    cache::Store store(1h, 1 << 20);
    store.attachMetrics(registry);
    // arrived counts callers about to enter get(), fills the runs of the fill; both are atomic
    // because all the threads touch them.
    std::atomic<int> arrived{0}, fills{0};
    auto fill = [&]() -> std::optional<cache::Response> {
      // The first fill holds on until every caller has asked, so that they find it under way.
      if (fills.fetch_add(1) == 0) {
        while (arrived.load() < kCallers) std::this_thread::yield();
        // A caller is counted just before it enters get(), so the last ones may not be waiting
        // there yet. The pause gives them time to get in while the first fill is still running.
        std::this_thread::sleep_for(50ms);
      }
      if (!fillSucceeds) return std::nullopt;
      return cache::Response{"text/plain", "shared", "", "", ""};
    };
    std::vector<std::thread> callers;
    std::atomic<int> shared{0};
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&] {
        // This has to come before get(): the first fill waits for all 16 arrivals, its own
        // caller's among them, and would spin forever if they were counted afterwards.
        arrived.fetch_add(1);
        auto answer = store.get("k", fill);
        if (answer && answer->body == "shared") shared.fetch_add(1);
      });
    for (auto& t : callers) t.join();
    const std::string text = registry.scrape();
    if (fillSucceeds) {
      EXPECT_EQ(fills.load(), 1);
      EXPECT_EQ(shared.load(), kCallers);
      EXPECT_EQ(sampleValue(text, "catalogue_cache_misses_total"), 1);
      EXPECT_EQ(sampleValue(text, "catalogue_cache_hits_total"), kCallers - 1) << "waiters share the answer";
    } else {
      EXPECT_EQ(fills.load(), kCallers) << "each waiting caller makes its own answer";
      EXPECT_EQ(sampleValue(text, "catalogue_cache_misses_total"), kCallers);
      EXPECT_EQ(sampleValue(text, "catalogue_cache_hits_total"), 0);
    }
  }
}

TEST(CacheStoreTest, MetricsCountHitsMissesFillsAndEvictions) {
  FakeClock clock;
  const std::string body(1000, 'x');
  const size_t entryBytes = 1 + body.size() + 16 + 160;  // key, body, content type, overhead
  metrics::Registry registry;                            // outlives the store
  cache::Store store(1000ms, 2 * entryBytes + 100, clock.fn());
  store.attachMetrics(registry);
  CountingFill fill{body};
  auto failing = []() -> std::optional<cache::Response> { return std::nullopt; };
  // A figure missing from the output reads as -1, so it cannot pass for a counter that stands at
  // 0.
  auto figure = [&](std::string_view name) { return sampleValue(registry.scrape(), name).value_or(-1); };

  store.get("a", fill.fn());  // miss, kept
  store.get("a", fill.fn());  // hit
  store.peek("a");            // hit on the probe path
  store.peek("z");            // not counted: the request goes on to get()
  store.get("b", fill.fn());  // miss, kept
  EXPECT_EQ(figure("catalogue_cache_entries"), 2);
  EXPECT_EQ(figure("catalogue_cache_bytes"), 2 * entryBytes);
  store.get("c", fill.fn());  // miss, kept, pushes a out
  store.get("e", failing);    // miss, nothing to keep
  // Hits are the second get of a and its peek. Misses are the first a, b, c and e, but e gave
  // nothing to keep, so only three fills count.
  EXPECT_EQ(figure("catalogue_cache_hits_total"), 2);
  EXPECT_EQ(figure("catalogue_cache_misses_total"), 4);
  EXPECT_EQ(figure("catalogue_cache_fills_total"), 3);
  EXPECT_EQ(figure("catalogue_cache_evictions_total"), 1);

  clock.now += 1000ms;
  store.get("b", fill.fn());  // expired: miss, kept again; the expired answer is no eviction
  EXPECT_EQ(figure("catalogue_cache_misses_total"), 5);
  EXPECT_EQ(figure("catalogue_cache_fills_total"), 4);
  EXPECT_EQ(figure("catalogue_cache_evictions_total"), 1);
  // The entries are now the renewed b and the old c. c has expired as well, but nobody has asked
  // for it, so it still counts as an entry and in the bytes.
  EXPECT_EQ(figure("catalogue_cache_entries"), 2);
  EXPECT_EQ(figure("catalogue_cache_bytes"), 2 * entryBytes);
}

TEST(CacheKeyTest, PartsCannotRunTogether) {
  auto key = [](std::initializer_list<std::string_view> parts) {
    std::string k;
    for (auto p : parts) cache::appendKeyPart(k, p);
    return k;
  };
  // Simply joined, both sides would read "abc". The next pair puts a digit and a colon inside a
  // part, to show that a part cannot imitate the marks that keep parts separate.
  EXPECT_NE(key({"ab", "c"}), key({"a", "bc"}));
  EXPECT_NE(key({"1:a", ""}), key({"1", "a"}));
  std::string numbers, text;
  // The number 12 and the text "12" must give different keys too, so the kind of a part is told
  // apart as well as its characters.
  cache::appendKeyPart(numbers, int64_t{12});
  cache::appendKeyPart(text, "12");
  EXPECT_NE(numbers, text);
}

}  // namespace
