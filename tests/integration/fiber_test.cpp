#include "pkg/fiber/fiber.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/store.h"
#include "support/fibers.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunInFibers;

// Every case below would hang or fail if a wait blocked the loop's thread instead of parking its fiber:
// the fiber that ends the wait runs on the same thread.

TEST(FiberTest, AConditionParksTheFiberWhileAnotherOfItsLoopRuns) {
  std::mutex mu;
  fiber::Condition changed;
  bool ready = false;
  std::vector<std::string> steps;
  RunInFibers({
      [&] {
        std::unique_lock lock(mu);
        steps.push_back("waits");
        changed.wait(lock, [&] { return ready; });
        steps.push_back("woken");
      },
      [&] {
        std::unique_lock lock(mu);
        steps.push_back("notifies");
        ready = true;
        changed.notifyAll();
      },
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"waits", "notifies", "woken"}));
}

TEST(FiberTest, AConditionWakesAFiberFromAnotherThreadAndTimesOut) {
  std::mutex mu;
  fiber::Condition changed;
  bool ready = false;
  bool woken = false;
  bool timedOut = true;
  std::thread notifier;
  RunInFibers({[&] {
    std::unique_lock lock(mu);
    timedOut = !changed.waitUntil(lock, fiber::Clock::now() + 20ms, [&] { return ready; });
    notifier = std::thread([&] {
      std::lock_guard l(mu);
      ready = true;
      changed.notifyAll();
    });
    woken = changed.waitUntil(lock, fiber::Clock::time_point::max(), [&] { return ready; });
  }});
  notifier.join();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(woken);
}

// A waiter that looks up from its wait now and then (a pool waiter checks its cancel flag) must not
// lose its place in line to those who came after it.
TEST(FiberTest, OneWakesTheLongestWaitingFiberEvenIfItLookedUpMeanwhile) {
  std::mutex mu;
  fiber::Condition changed;
  std::vector<std::string> woken;
  RunInFibers({
      [&] {
        std::unique_lock lock(mu);
        const auto since = fiber::Clock::now();
        EXPECT_FALSE(changed.waitUntil(lock, since + 20ms, since));
        EXPECT_TRUE(changed.waitUntil(lock, fiber::Clock::time_point::max(), since));
        woken.push_back("first");
      },
      [&] {
        fiber::SleepFor(5ms);
        std::unique_lock lock(mu);
        changed.wait(lock);
        woken.push_back("second");
      },
      [&] {
        fiber::SleepFor(40ms);
        std::unique_lock lock(mu);
        changed.notifyOne();
        lock.unlock();
        fiber::SleepFor(10ms);
        lock.lock();
        changed.notifyOne();
      },
  });
  EXPECT_EQ(woken, (std::vector<std::string>{"first", "second"}));
}

// A connection handed back wakes a waiter of the same loop, where its socket is already registered,
// unless a waiter of another loop has waited a while longer (here 0.5 ms: not; 50 ms: yes).
TEST(FiberTest, OneWakesAWaiterOfItsOwnLoopUnlessAnotherHasWaitedLonger) {
  for (const auto& [head, expected] :
       {std::pair<fiber::Clock::duration, std::string>{500us, "own loop"}, {50ms, "other loop"}}) {
    SCOPED_TRACE(head.count());
    std::mutex mu;
    fiber::Condition changed;
    int waiting = 0;
    std::vector<std::string> woken;
    const auto base = fiber::Clock::now();
    auto waiter = [&](const char* name, fiber::Clock::time_point since) {
      std::unique_lock lock(mu);
      ++waiting;
      EXPECT_TRUE(changed.waitUntil(lock, fiber::Clock::time_point::max(), since));
      woken.emplace_back(name);
    };
    std::thread other([&] { RunInFibers({[&] { waiter("other loop", base - head); }}); });
    RunInFibers({
        [&] { waiter("own loop", base); },
        [&] {
          std::unique_lock lock(mu);
          while (waiting < 2) {
            lock.unlock();
            fiber::SleepFor(1ms);
            lock.lock();
          }
          changed.notifyOne();
          while (woken.empty()) {
            lock.unlock();
            fiber::SleepFor(1ms);
            lock.lock();
          }
          changed.notifyOne();
        },
    });
    other.join();
    ASSERT_EQ(woken.size(), 2u);
    EXPECT_EQ(woken[0], expected);
  }
}

TEST(FiberTest, ADescriptorWaitParksUntilTheSocketIsReadyOrTheDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unsigned early = 99, ready = 99, onThread = 99;
  bool sentWhileWaiting = false;
  {
    fiber::Descriptor reading(pair[0]);
    RunInFibers({
        [&] {
          early = reading.wait(fiber::Descriptor::kRead, fiber::Clock::now() + 20ms);
          ready = reading.wait(fiber::Descriptor::kRead, fiber::Clock::time_point::max());
        },
        [&] {
          fiber::SleepFor(50ms);
          sentWhileWaiting = ::send(pair[1], "x", 1, 0) == 1;
        },
    });
    // Off any fiber, the same descriptor polls.
    onThread =
        reading.wait(fiber::Descriptor::kRead | fiber::Descriptor::kWrite, fiber::Clock::time_point::max());
  }
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(early, fiber::Descriptor::kNone);
  EXPECT_TRUE(sentWhileWaiting);
  EXPECT_EQ(ready, fiber::Descriptor::kRead);
  EXPECT_EQ(onThread, fiber::Descriptor::kRead | fiber::Descriptor::kWrite);
}

TEST(FiberTest, CacheMissesOfOneKeyInFibersOfOneLoopMakeOneFill) {
  cache::Store store(1min, 1 << 20);
  int fills = 0;
  std::vector<std::string> bodies;
  auto fill = [&]() -> std::optional<cache::Response> {
    ++fills;
    fiber::SleepFor(30ms);  // as a statement would, letting the other miss arrive meanwhile
    cache::Response made;
    made.body = "{}";
    return made;
  };
  auto miss = [&] {
    auto got = store.get("key", fill);
    bodies.push_back(got ? got->body : "none");
  };
  RunInFibers({miss, miss});
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(bodies, (std::vector<std::string>{"{}", "{}"}));
}

}  // namespace
