/*
 * Drives the login throttle on a clock that moves when a test moves it, then checks the limits
 * again from inside the sign-in service. A test builds a throttle with small limits, records
 * failures under an account and an address, advances the shared time and asks for the seconds
 * left, where 0 means not locked. Account and address are counted apart, so one failure feeds both
 * counts and either can lock alone. The last two tests hand a throttle to the service and read the
 * outcome as status codes, 429 being the throttle's refusal.
 */
#include "service/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/call/context.h"
#include "pkg/jwt/jwt.h"
#include "service/auth.h"
#include "support/exposition.h"
#include "support/in_memory.h"

namespace {

using namespace std::chrono_literals;
using service::LoginLimits;
using service::LoginThrottle;
using testing_support::sampleValue;

class LoginThrottleTest : public ::testing::Test {
 protected:
  // The clock handed over captures the fixture and reads now_ at the moment of the call, so a test
  // moves time by adding to now_. The throttle must therefore not outlive the fixture.
  LoginThrottle make(LoginLimits limits, size_t maxEntries = LoginThrottle::kMaxEntries) {
    return LoginThrottle(
        limits, [this] { return now_; }, maxEntries);
  }
  // Static, so the thread test can call it from a lambda that captures nothing but the throttle.
  static void failTimes(LoginThrottle& t, int n, std::string_view account, std::string_view address) {
    for (int i = 0; i < n; ++i) t.recordFailure(account, address);
  }

  // Starts a thousand hours past the clock's epoch, so a time point minus a window stays well
  // above zero.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST_F(LoginThrottleTest, AccountLockedForAWholeWindowFromTheFailureThatReachedTheLimit) {
  auto t = make({.maxPerAccount = 10, .maxPerAddress = 0, .window = 900s});
  failTimes(t, 9, "id:1", "1.1.1.1");
  now_ += 600s;
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0);
  // The tenth failure comes from another address and still counts for the account. It falls at 600
  // s, so the lock runs to 1500 s, not to 900 s, where a window opened by the first failure would
  // end.
  t.recordFailure("id:1", "2.2.2.2");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 900);
  EXPECT_EQ(t.accountRetryAfter("id:2"), 0) << "other accounts are not affected";
  // Leaves 0.999 s of the lock. Rounding down would answer 0, which means not locked, while the
  // lock still stands.
  now_ += 899s + 1ms;
  EXPECT_EQ(t.accountRetryAfter("id:1"), 1) << "whole seconds, rounded up";
  // Brings the wait to exactly 900 s, and the lock is already over at that instant.
  now_ += 999ms;
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0);
  t.recordFailure("id:1", "1.1.1.1");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0) << "the count starts afresh";
}

// One subscriber holds a whole /64 and can take any address in it; its neighbours are others.
TEST_F(LoginThrottleTest, AnIPv6ClientIsCountedByItsSlash64) {
  // With the account limit off, three different accounts and three different addresses have just
  // the /64 in common, so the lock must come from the shared prefix.
  auto t = make({.maxPerAccount = 0, .maxPerAddress = 3, .window = 60s});
  t.recordFailure("a", "2001:db8:1:2::1");
  t.recordFailure("b", "2001:db8:1:2::2");
  t.recordFailure("c", "2001:db8:1:2:ffff::3");
  EXPECT_EQ(t.addressRetryAfter("2001:db8:1:2::4"), 60);
  EXPECT_EQ(t.addressRetryAfter("2001:db8:1:3::1"), 0) << "the next /64 is another client";
  // The neighbouring prefix still has its full allowance of three, then locks on its own count.
  failTimes(t, 3, "d", "2001:db8:1:3::1");
  EXPECT_EQ(t.addressRetryAfter("2001:db8:1:3::2"), 60);
  EXPECT_EQ(t.addressRetryAfter("192.0.2.1"), 0);
}

TEST_F(LoginThrottleTest, FailuresOlderThanTheWindowDoNotCount) {
  auto t = make({.maxPerAccount = 3, .maxPerAddress = 3, .window = 60s});
  failTimes(t, 2, "id:1", "1.1.1.1");
  // Exactly one window later the first two failures are too old. Had they counted, the next two
  // would make four and pass the limit of three.
  now_ += 60s;
  failTimes(t, 2, "id:1", "1.1.1.1");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0);
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 0);
  t.recordFailure("id:1", "1.1.1.1");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 60);
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 60);
}

TEST_F(LoginThrottleTest, SuccessClearsTheAccountButNotTheAddress) {
  auto t = make({.maxPerAccount = 3, .maxPerAddress = 5, .window = 60s});
  failTimes(t, 2, "id:1", "1.1.1.1");
  t.clearAccount("id:1");
  // The account is back at two of three, while the address has kept its count and stands at four
  // of five. The next failure brings both to their limits at once.
  failTimes(t, 2, "id:1", "1.1.1.1");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0);
  t.recordFailure("id:1", "1.1.1.1");
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 60) << "five failures from the address";
  EXPECT_EQ(t.accountRetryAfter("id:1"), 60);
  // Clearing also lifts a lock that is already in force, and again leaves the address locked.
  t.clearAccount("id:1");
  EXPECT_EQ(t.accountRetryAfter("id:1"), 0);
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 60);
}

TEST_F(LoginThrottleTest, AddressLimitIsIndependentOfAccounts) {
  auto t = make({.maxPerAccount = 10, .maxPerAddress = 3, .window = 60s});
  // One failure for each of three accounts: the address reaches its limit of three while no
  // account gets past one of ten.
  for (const char* account : {"id:1", "id:2", "name:x"}) t.recordFailure(account, "1.1.1.1");
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 60);
  EXPECT_EQ(t.addressRetryAfter("2.2.2.2"), 0);
  for (const char* account : {"id:1", "id:2", "name:x"})
    EXPECT_EQ(t.accountRetryAfter(account), 0) << account;
}

TEST_F(LoginThrottleTest, ZeroTurnsALimitOff) {
  auto accountsOff = make({.maxPerAccount = 0, .maxPerAddress = 3, .window = 60s});
  failTimes(accountsOff, 100, "id:1", "1.1.1.1");
  EXPECT_EQ(accountsOff.accountRetryAfter("id:1"), 0);
  EXPECT_EQ(accountsOff.addressRetryAfter("1.1.1.1"), 60);

  auto addressesOff = make({.maxPerAccount = 3, .maxPerAddress = 0, .window = 60s});
  failTimes(addressesOff, 100, "id:1", "1.1.1.1");
  EXPECT_EQ(addressesOff.addressRetryAfter("1.1.1.1"), 0);
  EXPECT_EQ(addressesOff.accountRetryAfter("id:1"), 60);
}

TEST_F(LoginThrottleTest, BoundedTableDropsTheKeyWhoseWindowOpenedFirst) {
  // A limit of one locks a key at its first failure, so the seconds left show when its window
  // opened: a at 0 s, b at 1 s, c at 2 s.
  auto t = make({.maxPerAccount = 1, .maxPerAddress = 0, .window = 60s}, 3);
  for (const char* account : {"a", "b", "c"}) {
    t.recordFailure(account, "");
    now_ += 1s;
  }
  t.recordFailure("a", "");  // already locked: its window does not move
  // The table is full at three keys, so d pushes one out. The choice falls on a, opened at 0 s,
  // although a failed again just now. At 3 s, b has 1 + 60 - 3 = 58 s left and c has 59.
  t.recordFailure("d", "");
  EXPECT_EQ(t.accountRetryAfter("a"), 0) << "dropped";
  EXPECT_EQ(t.accountRetryAfter("b"), 58);
  EXPECT_EQ(t.accountRetryAfter("c"), 59);
  EXPECT_EQ(t.accountRetryAfter("d"), 60);
}

// Sign-in runs on several threads: no failure may be lost to a race.
TEST_F(LoginThrottleTest, CountsFromSeveralThreads) {
  // Four threads of 1000 failures add up to exactly the limit. A single lost update would leave
  // 3999 and no lock.
  auto t = make({.maxPerAccount = 4000, .maxPerAddress = 4000, .window = 60s});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&t] { failTimes(t, 1000, "id:1", "1.1.1.1"); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.accountRetryAfter("id:1"), 60);
  EXPECT_EQ(t.addressRetryAfter("1.1.1.1"), 60);
}

// Counted where sign-in asks the throttle: once per refused sign-in, by the limit that refused it.
TEST_F(LoginThrottleTest, RefusedSignInsAreCountedByTheLimitThatRefusedThem) {
  namespace memory = testing_support::in_memory;
  metrics::Registry registry;  // outlives the throttle
  auto throttle = std::make_shared<LoginThrottle>(
      LoginLimits{.maxPerAccount = 2, .maxPerAddress = 3, .window = 60s}, [this] { return now_; });
  throttle->attachMetrics(registry);
  const jwt::Manager manager("jwt-secret", 2h);
  // The password check given here compares plain text and ignores the stored hash, so the outcome
  // of a sign-in depends on the password typed and the throttle.
  auto auth = service::NewAuthService(
      std::make_shared<memory::Users>(), std::make_shared<memory::RefreshTokens>(), manager, 7200, 720,
      std::chrono::system_clock::now,
      {.throttle = throttle, .checkPassword = [](std::string_view password, std::string_view) {
         return password == memory::kPassword;
       }});
  const call::Context ctx;
  auto signIn = [&](std::string_view account, std::string_view password, std::string_view address) {
    auto r = auth->Login(ctx, account, password, address);
    return r ? 200 : r.error().Status;
  };

  EXPECT_EQ(signIn(memory::kUsername, "wrong", "192.0.2.1"), 401);
  EXPECT_EQ(signIn(memory::kUsername, "wrong", "192.0.2.1"), 401);
  // The right password is refused too, because the account already has two failures. The refusal
  // adds no failure to the address, or the first "nobody" sign-in below would already get 429.
  EXPECT_EQ(signIn(memory::kUsername, memory::kPassword, "192.0.2.1"), 429);  // the account's limit
  EXPECT_EQ(signIn(memory::kUsername, memory::kPassword, "192.0.2.2"), 429);  // the account's limit
  // Third failure from this address, after the two wrong passwords above. The account "nobody" has
  // one failure of two, so the next refusal can come from the address alone.
  EXPECT_EQ(signIn("nobody", "wrong", "192.0.2.1"), 401);
  EXPECT_EQ(signIn("nobody", "wrong", "192.0.2.1"), 429);  // the address's limit, asked first
  const std::string text = registry.scrape();
  EXPECT_EQ(sampleValue(text, "catalogue_sign_ins_throttled_total{by=\"account\"}"), 2);
  EXPECT_EQ(sampleValue(text, "catalogue_sign_ins_throttled_total{by=\"address\"}"), 1);
}

// The answer to a sign-in whose account lookup failed stays 401, but it is no failed password.
TEST_F(LoginThrottleTest, ASignInWhoseLookupFailedIsNotCounted) {
  namespace memory = testing_support::in_memory;
  // With both limits at one, a single counted failure would turn the next sign-in into 429.
  auto throttle = std::make_shared<LoginThrottle>(
      LoginLimits{.maxPerAccount = 1, .maxPerAddress = 1, .window = 60s}, [this] { return now_; });
  const jwt::Manager manager("jwt-secret", 2h);
  // Services built here share one throttle, so what is counted through one of them is seen by the
  // other.
  auto serviceOver = [&](std::shared_ptr<memory::Users> users) {
    return service::NewAuthService(
        users, std::make_shared<memory::RefreshTokens>(), manager, 7200, 720, std::chrono::system_clock::now,
        {.throttle = throttle, .checkPassword = [](std::string_view password, std::string_view) {
           return password == memory::kPassword;
         }});
  };
  auto failing = std::make_shared<memory::Users>();
  failing->failOn("FindByAccount", "Lost connection to server during query");
  auto down = serviceOver(failing);
  auto up = serviceOver(std::make_shared<memory::Users>());
  const call::Context ctx;
  auto signIn = [&](service::AuthService& auth, std::string_view password) {
    auto r = auth.Login(ctx, memory::kUsername, password, "192.0.2.1");
    return r ? 200 : r.error().Status;
  };
  EXPECT_EQ(signIn(*down, memory::kPassword), 401);
  EXPECT_EQ(signIn(*down, memory::kPassword), 401) << "not 429: the first was not counted";
  // The working service accepts the same account and address, which shows that neither count was
  // raised by the two failed lookups.
  EXPECT_EQ(signIn(*up, memory::kPassword), 200);
  EXPECT_EQ(signIn(*up, "wrong"), 401);
  EXPECT_EQ(signIn(*up, memory::kPassword), 429) << "a wrong password still counts";
}

}  // namespace
