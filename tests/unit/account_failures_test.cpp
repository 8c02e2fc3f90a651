// What sign-in, favorites and history answer when one of their statements fails, on in-memory
// repositories: a test database cannot be made to fail one chosen statement.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/call/context.h"
#include "pkg/jwt/jwt.h"
#include "service/auth.h"
#include "service/favorite.h"
#include "service/history.h"
#include "support/in_memory.h"

namespace {

namespace memory = testing_support::in_memory;
using namespace std::chrono_literals;

/// The status and message of a service's answer; 200 and nothing for a success.
using Outcome = std::pair<int, std::string>;

// Flattens any service result into a pair that EXPECT_EQ can compare and print. The value of a
// success is dropped, so these tests tell whether a call succeeded and how it failed, not what it
// returned.
template <class T>
Outcome outcome(const std::expected<T, service::Error>& r) {
  if (r) return {200, ""};
  return {r.error().Status, r.error().Message};
}

// Used both as the failure put into a repository and inside the expected messages, so a match
// shows that the text came through the service unchanged.
const std::string kDbError = "Lock wait timeout exceeded; try restarting transaction";
const Outcome kOK{200, ""};
const Outcome kInternal{500, kDbError};

// Makes a new repository in which each operation named in `ops` fails with kDbError. An empty list
// registers no failure, which is how the success rows are written.
template <class Repo>
std::shared_ptr<Repo> failingOn(const std::vector<std::string>& ops) {
  auto repo = std::make_shared<Repo>();
  for (const auto& op : ops) repo->failOn(op, kDbError);
  return repo;
}

struct Case {
  std::vector<std::string> failing;  ///< operations of the repositories that fail
  Outcome expected;
};

// Unlike Case, each row carries its own call, because one table covers several methods of a
// service. Service can't be deduced from a braced list, so the tables name it in full.
template <class Service>
struct CallCase {
  std::vector<std::string> failing;
  std::function<Outcome(const Service&)> call;
  Outcome expected;
};

// Each case on a fresh service, made by `make` over a repository failing as the case says.
template <class Repo, class Service, class Make>
void expectEach(Make make, const std::vector<CallCase<Service>>& cases) {
  for (const auto& c : cases) {
    auto service = make(failingOn<Repo>(c.failing));
    EXPECT_EQ(c.call(*service), c.expected) << ::testing::PrintToString(c.failing);
  }
}

// A fresh service per case; the user and token repositories share the case's list of failing
// operations, whose names do not overlap between them.
class AuthFailuresTest : public ::testing::Test {
 protected:
  // Runs one call against every row. Both repositories and the service are rebuilt for each row,
  // so nothing a call stored or revoked reaches the next one; only manager_ and ctx_ are shared.
  void check(const std::vector<Case>& cases,
             const std::function<Outcome(const service::AuthService&)>& call) {
    for (const auto& c : cases) {
      auto auth = service::NewAuthService(failingOn<memory::Users>(c.failing),
                                          failingOn<memory::RefreshTokens>(c.failing), manager_, 7200, 720);
      EXPECT_EQ(call(*auth), c.expected) << ::testing::PrintToString(c.failing);
    }
  }

  jwt::Manager manager_{"jwt-secret", 2h};
  call::Context ctx_;
};

// The row with two failures fixes the order: with RevokeAllByUser and Create both failing, the
// answer names the revocation, so that step comes before storing the new token. A failed account
// lookup answers 401 with a general message, while the later steps answer 500 with a prefix and
// the database text.
TEST_F(AuthFailuresTest, SignInStopsAtTheFirstFailedStatement) {
  check(
      {
          {{}, kOK},
          {{"FindByAccount"}, {401, "invalid credentials"}},
          {{"RevokeAllByUser"}, {500, "revoke stale sessions: " + kDbError}},
          {{"RevokeAllByUser", "Create"}, {500, "revoke stale sessions: " + kDbError}},
          {{"Create"}, {500, "store refresh token: " + kDbError}},
      },
      [&](const service::AuthService& s) {
        return outcome(s.Login(ctx_, memory::kUsername, memory::kPassword, "192.0.2.1"));
      });
}

// Refresh only reads: the token is neither rotated nor stored again.
TEST_F(AuthFailuresTest, RefreshAnswers401ForAFailedLookupAndWritesNothing) {
  // The first row makes all three writes fail at once and still expects success, so a write added
  // to Refresh shows up here unless its error is ignored.
  check(
      {
          {{"Create", "Revoke", "RevokeAllByUser"}, kOK},
          {{"FindByHash"}, {401, "invalid refresh token"}},
          {{"FindByID"}, {401, "invalid refresh token"}},
      },
      [&](const service::AuthService& s) { return outcome(s.Refresh(ctx_, memory::kRefreshToken)); });
}

// Sign-out succeeds without a token on record, and then tries no revocation.
TEST_F(AuthFailuresTest, SignOutOfATokenThatCannotBeFoundSucceedsUntouched) {
  const std::string unknown(64, 'f');
  // The returned lambda holds its own copy of the token, since the parameter is gone once `logout`
  // returns. The context is captured by reference, as the fixture outlives the calls.
  auto logout = [&](std::string token) {
    return [&ctx = ctx_, token](const service::AuthService& s) { return outcome(s.Logout(ctx, token)); };
  };
  // Both rows have a failing Revoke and differ only in the lookup. With FindByHash failing too,
  // the answer is 200, so Revoke was not reached; with the lookup working, the same failure comes
  // out as 500.
  check(
      {
          {{"FindByHash", "Revoke"}, kOK},
          {{"Revoke"}, kInternal},
      },
      logout(std::string(memory::kRefreshToken)));
  // Here the lookup itself works but finds nothing, and the failing Revoke again must not show in
  // the answer.
  check({{{"Revoke"}, kOK}}, logout(unknown));
}

// A failed token lookup hides the database text behind a 401, whereas a failed revocation answers
// 500 with the bare text, without the prefix that sign-in puts before it.
TEST_F(AuthFailuresTest, SignOutEverywhereAndOwnRecord) {
  check(
      {
          {{}, kOK},
          {{"FindByHash"}, {401, "invalid refresh token"}},
          {{"RevokeAllByUser"}, kInternal},
      },
      [&](const service::AuthService& s) {
        return outcome(s.RevokeAllByRefresh(ctx_, memory::kRefreshToken));
      });
  check(
      {
          {{}, kOK},
          {{"FindByID"}, {401, "unauthorized"}},
      },
      [&](const service::AuthService& s) { return outcome(s.Me(ctx_, memory::kUserID)); });
}

TEST(FavoriteFailuresTest, AFailedStatementAnswers500WithItsText) {
  call::Context ctx;
  using Call = std::function<Outcome(const service::FavoriteService&)>;
  // A page needs both the rows and the total, so the table fails ListPaged and CountByUser in
  // turn; either one fails the whole call.
  const Call list = [&](const auto& s) { return outcome(s.ListPaged(ctx, memory::kUserID, 1, 24)); };
  auto adding = [&](std::string type) {
    return [&ctx, type](const service::FavoriteService& s) {
      dto::FavoriteAdd add;
      add.TargetType = type;
      add.TargetUID = "r1";
      return outcome(s.Add(ctx, memory::kUserID, add));
    };
  };
  const Call add = adding("runway");
  // Differs from the accepted type only in its capital letter, so the 400 also shows that types
  // are matched case-sensitively. The row makes Add fail as well: a 500 there would mean the check
  // came too late.
  const Call addOtherType = adding("Runway");
  const Call remove = [&](const auto& s) { return outcome(s.Remove(ctx, memory::kUserID, "r1")); };
  const Call check = [&](const auto& s) { return outcome(s.Check(ctx, memory::kUserID, {"r1"})); };
  const std::vector<CallCase<service::FavoriteService>> cases = {
      {{}, list, kOK},
      {{"ListPaged"}, list, kInternal},
      {{"CountByUser"}, list, kInternal},
      {{}, add, kOK},
      {{"Add"}, add, kInternal},
      {{"Add"}, addOtherType, {400, "invalid target_type"}},  // refused before any statement
      {{"Remove"}, remove, kInternal},
      {{"FilterExisting"}, check, kInternal},
  };
  expectEach<memory::Favorites>(service::NewFavoriteService, cases);
}

TEST(HistoryFailuresTest, AFailedStatementAnswers500WithItsText) {
  call::Context ctx;
  using Call = std::function<Outcome(const service::HistoryService&)>;
  // Sets only TargetUID and leaves the other fields at their defaults, which is enough for the
  // record to be accepted.
  const Call record = [&](const auto& s) {
    return outcome(s.Record(ctx, memory::kUserID, {.TargetUID = "s1"}));
  };
  const Call list = [&](const auto& s) { return outcome(s.ListPaged(ctx, memory::kUserID, 1, 24)); };
  const Call remove = [&](const auto& s) { return outcome(s.Remove(ctx, memory::kUserID, "s1")); };
  const Call clear = [&](const auto& s) { return outcome(s.Clear(ctx, memory::kUserID)); };
  // Each operation of the repository that is made to fail is paired with the call that uses it.
  // Record and list also have a row without failures, to show that the 500 comes from the failing
  // operation.
  const std::vector<CallCase<service::HistoryService>> cases = {
      {{}, record, kOK},
      {{"Upsert"}, record, kInternal},
      {{}, list, kOK},
      {{"ListPaged"}, list, kInternal},
      {{"CountByUser"}, list, kInternal},
      {{"Remove"}, remove, kInternal},
      {{"Clear"}, clear, kInternal},
  };
  expectEach<memory::History>(service::NewHistoryService, cases);
}

}  // namespace
