#include "pkg/watchdog/watchdog.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Two loops under a 400 ms watchdog: the pings go on only while both beat.
TEST(WatchdogTest, PingsOnlyWhileEveryLoopBeats) {
  std::chrono::steady_clock::time_point now{1h};
  int pings = 0;
  watchdog::Watchdog dog(400ms, [&] { ++pings; }, [&] { return now; });
  EXPECT_EQ(dog.beatEvery(), 100ms);
  const size_t a = dog.addLoop(), b = dog.addLoop();

  for (int i = 0; i < 10; ++i) {
    now += 100ms;
    dog.beat(a);
    dog.beat(b);
  }
  EXPECT_EQ(pings, 10) << "one ping per round, never two within a quarter of the interval";

  // Loop b hangs: a's beats keep pinging only while b's last beat is within half the interval.
  pings = 0;
  for (int i = 0; i < 10; ++i) {
    now += 100ms;
    dog.beat(a);
  }
  EXPECT_EQ(pings, 1);
  now += 100ms;
  dog.beat(b);
  EXPECT_EQ(pings, 2) << "b back: pinging again";
}

}  // namespace
