// With database.read_your_writes on, every statement the repositories make on a user's own rows
// (the account, refresh tokens, favorites, history) waits until its node has applied the cluster's
// earlier writes: each one of them, seen in the SQL log, not only a statement of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "pkg/output/log_sink.h"
#include "repository/favorite.h"
#include "repository/history.h"
#include "repository/refresh_token.h"
#include "repository/user.h"
#include "support/app_fixture.h"

namespace {

// Far above the rows of the other tests, and gone again at the end.
constexpr uint32_t kUser = 3999999001;
constexpr std::string_view kWait = "SET STATEMENT wsrep_sync_wait = 7 FOR ";

TEST(OwnRowsTest, EveryStatementOnAUsersOwnRowsWaitsForTheClusterWhenAsked) {
  REQUIRE_TEST_DATABASE();
  auto cfg = testing_support::testConfig().database;
  cfg.logLevel = "info";
  cfg.readYourWrites = true;
  auto opened = database::New(cfg);
  ASSERT_TRUE(opened) << opened.error().message;
  auto db = *opened;
  const call::Context ctx;
  auto users = repository::NewUserRepository(db);
  auto tokens = repository::NewRefreshTokenRepository(db);
  auto favorites = repository::NewFavoriteRepository(db);
  auto history = repository::NewHistoryRepository(db);
  model::RefreshToken token;
  token.UserID = kUser;
  token.TokenHash = std::string(64, 'e');
  token.ExpiresAt = 4000000000u;
  model::Favorite favorite;
  favorite.UserID = kUser;
  favorite.TargetType = "runway";
  favorite.TargetUID = "r0000abcd";
  model::History viewed;
  viewed.UserID = kUser;
  viewed.TargetUID = "r0000abcd";

  // Every method of the per-user repositories; the result does not matter, the statements do.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"users FindByAccount", [&] { (void)users->FindByAccount(ctx, "nobody-here"); }},
      {"users FindByID", [&] { (void)users->FindByID(ctx, kUser); }},
      {"refresh tokens Create", [&] { (void)tokens->Create(ctx, token); }},
      {"refresh tokens FindByHash", [&] { (void)tokens->FindByHash(ctx, token.TokenHash); }},
      {"refresh tokens Revoke", [&] { (void)tokens->Revoke(ctx, 1); }},
      {"refresh tokens RevokeAllByUser", [&] { (void)tokens->RevokeAllByUser(ctx, kUser); }},
      {"favorites Add", [&] { (void)favorites->Add(ctx, favorite); }},
      {"favorites ListPaged", [&] { (void)favorites->ListPaged(ctx, kUser, 1, 10); }},
      {"favorites CountByUser", [&] { (void)favorites->CountByUser(ctx, kUser); }},
      {"favorites FilterExisting", [&] { (void)favorites->FilterExisting(ctx, kUser, {"r0000abcd"}); }},
      {"favorites Remove", [&] { (void)favorites->Remove(ctx, kUser, "r0000abcd"); }},
      {"history Upsert", [&] { (void)history->Upsert(ctx, viewed); }},
      {"history ListPaged", [&] { (void)history->ListPaged(ctx, kUser, 1, 10); }},
      {"history CountByUser", [&] { (void)history->CountByUser(ctx, kUser); }},
      {"history Remove", [&] { (void)history->Remove(ctx, kUser, "r0000abcd"); }},
      {"history Clear", [&] { (void)history->Clear(ctx, kUser); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    call();
    output::LogSink::stdoutSink().flush();
    std::istringstream out(testing::internal::GetCapturedStdout());
    int statements = 0;
    for (std::string line; std::getline(out, line);) {
      if (line.find("[rows:") == std::string::npos) continue;
      ++statements;
      EXPECT_NE(line.find(kWait), std::string::npos) << line;
    }
    EXPECT_GT(statements, 0) << "no statement was logged";
  }
  (void)testing_support::testDb()->exec(ctx, "DELETE FROM refresh_tokens WHERE user_id = ?", kUser);
}

}  // namespace
