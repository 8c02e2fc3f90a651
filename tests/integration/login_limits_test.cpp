// Failed sign-ins are limited per account and per client address, over HTTP on the test database.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/accounts.h"
#include "support/app_fixture.h"
#include "support/http_client.h"

namespace {

using testing_support::HttpClient;
using testing_support::HttpResponse;
using testing_support::RunningApp;
using testing_support::TestUsers;

// The fixture adds these rows before a test and deletes them by id afterwards, so the two ids must
// not belong to anything another test relies on.
constexpr uint32_t kAlice = 9301;
constexpr uint32_t kBob = 9302;
const std::string kTooMany = R"({"error":"too many requests"})";
const std::string kInvalidCredentials = R"({"error":"invalid credentials"})";

// A fresh application per test: the counters live in its memory.
class LoginLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE();
    users_.emplace(testing_support::testDb());
    users_->add(kAlice, "limit-alice", "limit-alice@example.com", testing_support::bcryptHash("alice-pw"));
    users_->add(kBob, "limit-bob", "limit-bob@example.com", testing_support::bcryptHash("bob-pw"));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then there is nothing to remove.
    if (users_)
      for (uint32_t id : {kAlice, kBob}) users_->remove(id);
  }

  // Must run before the first login, because client_ is empty until then. The limits are copied
  // into the configuration before the application is built.
  void start(int64_t perAccount, int64_t perAddress) {
    auto cfg = testing_support::testConfig();
    cfg.auth.maxFailedLogins = perAccount;
    cfg.auth.maxFailedLoginsPerAddress = perAddress;
    app_.emplace(cfg);
    client_.emplace(app_->publicPort());
  }

  // The test connects over loopback, a trusted proxy by default, so X-Forwarded-For names the client.
  HttpResponse login(const std::string& account, const std::string& password,
                     const std::string& address = "198.51.100.1") {
    return client_->request("POST", "/api/v1/auth/login", {{"X-Forwarded-For", address}},
                            R"({"account":")" + account + R"(","password":")" + password + R"("})");
  }

  void failTimes(int n, const std::string& account, const std::string& address = "198.51.100.1") {
    for (int i = 0; i < n; ++i) {
      auto r = login(account, "wrong-" + std::to_string(i), address);
      // The caller has to keep n within what the limits still allow, since a 429 stops the loop
      // here. ASSERT leaves only this helper, so the test body goes on after a failure.
      ASSERT_EQ(r.status, 401) << account << " attempt " << i + 1 << ": " << r.body;
      ASSERT_EQ(r.body, kInvalidCredentials);
    }
  }

  static void expectTooMany(const HttpResponse& r, const std::string& what) {
    EXPECT_EQ(r.status, 429) << what << ": " << r.body;
    EXPECT_EQ(r.body, kTooMany) << what;
    // Whole seconds until the 900-second window that the tenth failure opened has passed.
    const std::string retry = r.header("Retry-After");
    // A missing header becomes 0 and fails the lower bound below, where std::stoi on an empty
    // string would throw.
    const int seconds = retry.empty() ? 0 : std::stoi(retry);
    // Accepts 891 to 900, which leaves about nine seconds for the attempts made since the window
    // opened.
    EXPECT_GT(seconds, 890) << what << ": \"" << retry << "\"";
    EXPECT_LE(seconds, 900) << what << ": \"" << retry << "\"";
  }

  std::optional<TestUsers> users_;
  std::optional<RunningApp> app_;
  std::optional<HttpClient> client_;
};

TEST_F(LoginLimitsTest, EleventhAttemptOnAnAccountIsRefusedEvenWithTheRightPassword) {
  // With 100 failures allowed per address, the 4 + 3 + 3 = 10 failures below can only exhaust the
  // account's limit.
  start(10, 100);
  // However the account is written, it is one account.
  failTimes(4, "limit-alice");
  failTimes(3, "LIMIT-Alice");
  failTimes(3, "limit-alice@example.com");
  expectTooMany(login("limit-alice", "wrong"), "eleventh wrong password");
  expectTooMany(login("limit-alice", "alice-pw"), "right password while locked");
  // The new address has no failures of its own, so this refusal comes from the account's count.
  expectTooMany(login("Limit-Alice", "alice-pw", "203.0.113.9"), "another spelling from another address");
  EXPECT_EQ(login("limit-bob", "bob-pw").status, 200) << "other accounts are not affected";

  // Names that belong to no account are counted too, without regard to case.
  failTimes(5, "nobody-here");
  failTimes(5, "Nobody-Here");
  expectTooMany(login("NOBODY-HERE", "x"), "unknown name");
}

TEST_F(LoginLimitsTest, SuccessfulSignInClearsTheAccountsCount) {
  start(10, 100);
  // Nine failures stay one below the limit. If the sign-in did not clear them, the next round's
  // first failure would be the tenth and its second attempt would get 429.
  failTimes(9, "limit-alice");
  EXPECT_EQ(login("limit-alice", "alice-pw").status, 200);
  failTimes(9, "limit-alice");
  EXPECT_EQ(login("limit-alice", "alice-pw").status, 200);
}

TEST_F(LoginLimitsTest, AddressLimitIsCountedAcrossAccounts) {
  // Each name fails once, far from its own limit of 10, so the refusal after the third failure can
  // only come from the address.
  start(10, 3);
  failTimes(1, "limit-alice");
  failTimes(1, "limit-bob");
  failTimes(1, "nobody-here");
  expectTooMany(login("limit-alice", "alice-pw"), "right password from the locked address");
  // This also shows that attempts refused for the address did not lock the account.
  EXPECT_EQ(login("limit-alice", "alice-pw", "198.51.100.2").status, 200) << "another address";
  EXPECT_EQ(login("limit-bob", "bob-pw", "2001:db8::2").status, 200) << "another address";
}

TEST_F(LoginLimitsTest, ZeroTurnsTheLimitsOff) {
  start(0, 0);
  // Twelve failures pass the limit of ten used above; a zero taken literally would refuse far
  // earlier.
  failTimes(12, "limit-alice");
  EXPECT_EQ(login("limit-alice", "alice-pw").status, 200);
}

}  // namespace
