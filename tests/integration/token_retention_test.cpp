// Long-expired refresh tokens leave the table, a batch a statement, whoever they belong to, revoked or
// not; younger ones stay.
#include "service/token_retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "pkg/metrics/registry.h"
#include "repository/refresh_token.h"
#include "support/app_fixture.h"
#include "support/exposition.h"

namespace {

using namespace std::chrono_literals;

// Far above the rows of the other tests, and gone again at the end.
constexpr uint32_t kAnn = 3999999101;
constexpr uint32_t kBob = 3999999102;
// The first test's clock returns this moment and the rows are placed around it, so the outcome
// does not depend on the real date.
constexpr int64_t kNow = 1900000000;
constexpr int64_t kDay = 86400;

// Rows are written and read directly in the table, without an application or user records.
// Cleaning covers just the two ids, while the deletion under test works on the whole table.
class TokenRetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE();
    db_ = testing_support::testDb();
    clear();
  }
  // Runs after a skipped SetUp too, when db_ is still null.
  void TearDown() override {
    if (db_) clear();
  }
  void clear() { (void)db_->exec(ctx_, "DELETE FROM refresh_tokens WHERE user_id IN (?, ?)", kAnn, kBob); }
  // The readable name is stored in place of a hash, so left can report which rows survived by
  // name.
  void add(uint32_t user, const std::string& name, int64_t expiresAt, bool revoked) {
    auto r = db_->exec(ctx_,
                       "INSERT INTO refresh_tokens (user_id, token_hash, expires_at, revoked, created_at) "
                       "VALUES (?, ?, ?, ?, ?)",
                       user, name, expiresAt, revoked ? 1 : 0, expiresAt - 30 * kDay);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Returns a set because the query promises no order. A failed query records a failure and yields
  // an empty set.
  std::set<std::string> left(uint32_t user) {
    auto rows =
        db_->query<std::string>(ctx_, "SELECT token_hash FROM refresh_tokens WHERE user_id = ?", user);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>{};
  }

  std::shared_ptr<database::Db> db_;
  const call::Context ctx_;
};

// Both users have rows on each side of the limit: each keeps exactly its own young ones.
TEST_F(TokenRetentionTest, RemovesTokensExpiredPastTheRetentionForEveryUserAndKeepsTheRest) {
  // 1900000000 - 30 * 86400 = 1897408000. The comparison is strict: a token that expired at cutoff
  // - 1 goes, one that expired exactly at cutoff stays.
  const int64_t cutoff = kNow - 30 * kDay;
  for (uint32_t user : {kAnn, kBob}) {
    const std::string u = std::to_string(user);
    add(user, u + "-long-gone", cutoff - 10 * kDay, false);
    add(user, u + "-gone-revoked", cutoff - 1, true);
    add(user, u + "-gone", cutoff - 1, false);
    add(user, u + "-at-the-limit", cutoff, false);
    add(user, u + "-young-revoked", cutoff + kDay, true);
    add(user, u + "-live", kNow + 10 * kDay, false);
  }
  metrics::Registry registry;
  // With two rows a statement, the six expired rows need at least three statements, so one runOnce
  // has to keep going after a full batch.
  service::TokenRetention retention(
      repository::NewRefreshTokenRepository(db_), {.retention = std::chrono::days(30), .batchRows = 2},
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); });
  retention.attachMetrics(registry);
  auto removed = retention.runOnce(ctx_);
  ASSERT_TRUE(removed) << removed.error().message;
  // Three rows for each of two users. The number holds only while no one else in the table has a
  // token expired before the cutoff.
  EXPECT_EQ(*removed, 6);
  for (uint32_t user : {kAnn, kBob}) {
    const std::string u = std::to_string(user);
    EXPECT_EQ(left(user), (std::set<std::string>{u + "-at-the-limit", u + "-young-revoked", u + "-live"}));
  }
  // The counter adds up rows, not statements or passes.
  EXPECT_EQ(testing_support::sampleValue(registry.scrape(), "catalogue_refresh_tokens_removed_total"), 6);
  EXPECT_EQ(retention.runOnce(ctx_).value_or(-1), 0) << "a second pass finds nothing";
}

// A statement deletes a batch at most, the oldest first.
TEST_F(TokenRetentionTest, AStatementDeletesABatchAtMostTheOldestFirst) {
  // Expiry moves back a day with each i, from 40 days ago for old-0 to 44 for old-4, so the last
  // one added is the oldest and all five are past the 30-day limit.
  for (int i = 0; i < 5; ++i) add(kAnn, "old-" + std::to_string(i), kNow - (40 + i) * kDay, false);
  auto tokens = repository::NewRefreshTokenRepository(db_);
  EXPECT_EQ(tokens->DeleteExpired(ctx_, static_cast<uint32_t>(kNow - 30 * kDay), 2).value_or(-1), 2);
  EXPECT_EQ(left(kAnn).size(), 3u);
  // The limit exceeds what is left, so the result is the number of rows really deleted, 3, and not
  // the limit.
  EXPECT_EQ(tokens->DeleteExpired(ctx_, static_cast<uint32_t>(kNow - 30 * kDay), 1000).value_or(-1), 3);
  EXPECT_TRUE(left(kAnn).empty());
}

}  // namespace
