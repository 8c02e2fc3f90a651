#include "cache/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache/key.h"

namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  cache::Store::Clock fn() {
    return [this] { return now; };
  }
};

// A fill that counts its calls and answers `body`.
struct CountingFill {
  std::string body;
  int calls = 0;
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
  EXPECT_EQ(store.get("k", failing), nullptr);
  EXPECT_EQ(store.get("k", failing), nullptr);
  EXPECT_EQ(calls, 2);

  auto throwing = []() -> std::optional<cache::Response> { throw std::runtime_error("fault"); };
  EXPECT_THROW(store.get("k", throwing), std::runtime_error);
  CountingFill fill{"ok"};
  EXPECT_EQ(store.get("k", fill.fn())->body, "ok") << "a fill that threw leaves no pending answer behind";
  EXPECT_GT(store.bytes(), 0u);
}

TEST(CacheStoreTest, CountsTheCompressedCopyInItsBudget) {
  const std::string body(1000, 'x');
  cache::Store plain(1h, 1 << 20), both(1h, 1 << 20);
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
    cache::Store store(1h, 1 << 20);
    std::atomic<int> arrived{0}, fills{0};
    auto fill = [&]() -> std::optional<cache::Response> {
      // The first fill holds on until every caller has asked, so that they find it under way.
      if (fills.fetch_add(1) == 0) {
        while (arrived.load() < kCallers) std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
      }
      if (!fillSucceeds) return std::nullopt;
      return cache::Response{"text/plain", "shared", "", "", ""};
    };
    std::vector<std::thread> callers;
    std::atomic<int> shared{0};
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&] {
        arrived.fetch_add(1);
        auto answer = store.get("k", fill);
        if (answer && answer->body == "shared") shared.fetch_add(1);
      });
    for (auto& t : callers) t.join();
    if (fillSucceeds) {
      EXPECT_EQ(fills.load(), 1);
      EXPECT_EQ(shared.load(), kCallers);
    } else {
      EXPECT_EQ(fills.load(), kCallers) << "each waiting caller makes its own answer";
    }
  }
}

TEST(CacheKeyTest, PartsCannotRunTogether) {
  auto key = [](std::initializer_list<std::string_view> parts) {
    std::string k;
    for (auto p : parts) cache::appendKeyPart(k, p);
    return k;
  };
  EXPECT_NE(key({"ab", "c"}), key({"a", "bc"}));
  EXPECT_NE(key({"1:a", ""}), key({"1", "a"}));
  std::string numbers, text;
  cache::appendKeyPart(numbers, int64_t{12});
  cache::appendKeyPart(text, "12");
  EXPECT_NE(numbers, text);
}

}  // namespace
