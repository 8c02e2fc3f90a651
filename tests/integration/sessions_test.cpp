// Sign-in, refresh, sign-out and the own record over HTTP, on the test database.
#include <gtest/gtest.h>

#include <ctime>

#include "pkg/digest/digest.h"
#include "pkg/jwt/base64url.h"
#include "repository/refresh_token.h"
#include "repository/user.h"
#include "service/auth.h"
#include "service/token_retention.h"
#include "support/accounts.h"
#include "support/acting.h"
#include "support/api_client.h"
#include "support/app_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ApiClient;
using testing_support::parseJson;
using testing_support::TestUsers;

// Drives the auth endpoints of one in-process application over HTTP and reads the same database
// through a handle of its own to check the rows they leave. The application starts once per suite,
// while SetUp recreates the three users before each test, so no test inherits another's tokens. A
// typical path signs in through login, posts the refresh token back with refreshBody and compares
// the answer as a whole string. The last three tests build the auth service directly, to hand it a
// clock, a lifetime or a password check. The parameterized fixture runs one scenario with each of
// two users acting.
constexpr uint32_t kAlice = 9001;
constexpr uint32_t kAliceMail = 9002;  // user name equal to Alice's e-mail
constexpr uint32_t kGone = 9003;       // deleted

// Answers are compared as whole strings, so a changed key, order or spacing in the server's JSON
// fails the tests too.
const std::string kInvalidRequest = R"({"error":"invalid request"})";
const std::string kInvalidCredentials = R"({"error":"invalid credentials"})";
// Expected for a token that matches no row and for one whose user is deleted. A token still stored
// but revoked or past its expiry gets kExpiredOrRevoked instead.
const std::string kInvalidRefresh = R"({"error":"invalid refresh token"})";
const std::string kExpiredOrRevoked = R"({"error":"refresh token expired or revoked"})";

// The values are spliced in without JSON escaping, so callers must pass text free of quotes and
// backslashes.
std::string loginBody(std::string_view account, std::string_view password) {
  return R"({"account":")" + std::string(account) + R"(","password":")" + std::string(password) + R"("})";
}

std::string refreshBody(std::string_view token) {
  return R"({"refresh_token":")" + std::string(token) + R"("})";
}

class SessionsTest : public testing_support::AppSuite {
 protected:
  // Static functions are not virtual: this one hides AppSuite's version, and googletest calls it
  // for this fixture and for those derived from it. Without a test database startApp does nothing
  // and app_ stays null.
  static void SetUpTestSuite() {
    auto cfg = testing_support::testConfig();
    // 5 hours are 5 * 3600 = 18000 seconds, the expires_in that the tests expect.
    cfg.jwt.expireHours = 5;
    startApp(cfg);
  }

  void SetUp() override {
    // Must stay first: the macro returns from SetUp when there is no database, before app_, which
    // is null then, is dereferenced below.
    REQUIRE_TEST_DATABASE();
    users_.emplace(testing_support::testDb());
    users_->add(kAlice, "alice", "alice@example.com", testing_support::bcryptHash("alice-pw"));
    users_->add(kAliceMail, "alice@example.com", "other@example.com",
                testing_support::bcryptHash("other-pw"));
    // The row has a valid password and differs from a normal user only by the deleted flag, so a
    // refused sign-in can come from that flag alone.
    users_->add(kGone, "gone", "gone@example.com", testing_support::bcryptHash("gone-pw"), true);
    api_.emplace(app_->publicPort());
  }
  // googletest runs TearDown even after SetUp skipped the test, and users_ is empty then.
  void TearDown() override {
    if (users_)
      for (uint32_t id : {kAlice, kAliceMail, kGone}) users_->remove(id);
  }

  struct Session {
    std::string access;
    std::string refresh;
  };
  // Signs in over HTTP. Each call also revokes the user's earlier refresh tokens, so the order of
  // calls in a test matters.
  Session login(std::string_view account, std::string_view password) {
    auto r = api_->post("/api/v1/auth/login", loginBody(account, password));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a Session.
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = parseJson(r.body);
    // parseJson gives null for a body that is not JSON; the caller then gets two empty tokens
    // instead of an exception from at().
    if (!v.is_object()) return {};
    return {std::string(v.at("access_token").as_string()), std::string(v.at("refresh_token").as_string())};
  }

  // Sets the flag behind the application's back, so the user's token rows stay as they were. A
  // failed update throws and ends the test.
  void setDeleted(uint32_t id) {
    TestUsers::must(users_->db().exec(users_->ctx(), "UPDATE users SET is_deleted = 1 WHERE id = ?", id));
  }

  // Optional because both members can be built only once SetUp knows that there is a database and
  // a running application.
  std::optional<TestUsers> users_;
  std::optional<ApiClient> api_;
};

TEST_F(SessionsTest, SignInByNameOrEmailIssuesBothTokens) {
  // The second account text is also the user name of kAliceMail, yet the answer must carry id 9001
  // both times.
  for (std::string account : {"alice", "alice@example.com"}) {
    // The server stamps the token somewhere between these two readings. If they are 100 and 101,
    // exp may be 18100 or 18101, and both pass.
    const int64_t before = std::time(nullptr);
    auto r = api_->post("/api/v1/auth/login", loginBody(account, "alice-pw"));
    const int64_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = parseJson(r.body).as_object();
    const std::string refresh(v.at("refresh_token").as_string());
    const std::string access(v.at("access_token").as_string());
    // The tokens differ from one sign-in to the next, so they are taken from the answer itself;
    // everything around them is fixed.
    EXPECT_EQ(
        r.body,
        R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
            R"(","expires_in":18000,"user":{"id":9001,"username":"alice","email":"alice@example.com"}})");
    EXPECT_EQ(refresh.size(), 64u);
    EXPECT_EQ(refresh.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The access token lives expire_hours (5) from its issue.
    auto payload =
        jwt::base64urlDecode(access.substr(access.find('.') + 1, access.rfind('.') - access.find('.') - 1));
    // The payload is the middle one of the three dot-separated parts of a JWT. In aaa.bbbb.cc the
    // dots are at 3 and 8, so the cut starts at 4 and is 8 - 3 - 1 = 4 characters long.
    ASSERT_TRUE(payload);
    const int64_t exp = parseJson(*payload).at("exp").as_int64();
    EXPECT_GE(exp, before + 18000);
    EXPECT_LE(exp, after + 18000);

    // Only the digest is stored.
    auto stored = users_->db().query<std::string>(
        users_->ctx(), "SELECT token_hash FROM refresh_tokens WHERE user_id = ? AND revoked = 0", kAlice);
    ASSERT_TRUE(stored);
    // Comparing the whole list also proves that just one live row exists: the second pass of the
    // loop must have revoked the token of the first.
    EXPECT_EQ(*stored, std::vector<std::string>{digest::sha256Hex(refresh)});
    auto leaked = users_->db().count(users_->ctx(),
                                     "SELECT count(*) FROM refresh_tokens WHERE token_hash = ?", refresh);
    // A failed query becomes -1, so it cannot pass for a count of zero.
    EXPECT_EQ(leaked.value_or(-1), 0);
  }
}

// Bodies that are broken JSON, or whose fields are missing, empty or of the wrong type, give 400.
// Well-formed credentials that do not match give 401 with one and the same text, whether the
// account or the password was wrong. The last row holds the right password and lacks just the
// closing brace.
TEST_F(SessionsTest, SignInRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {loginBody("alice", "wrong"), 401, kInvalidCredentials},
      {loginBody("nobody", "alice-pw"), 401, kInvalidCredentials},
      {loginBody(" alice", "alice-pw"), 401, kInvalidCredentials},  // no trimming
      {loginBody("gone", "gone-pw"), 401, kInvalidCredentials},
      // Alice's e-mail is also the other user's name: the lower id (Alice) is the one checked.
      {loginBody("alice@example.com", "other-pw"), 401, kInvalidCredentials},
      {loginBody("alice", ""), 400, kInvalidRequest},
      {loginBody("", "alice-pw"), 400, kInvalidRequest},
      {R"({"account":"alice"})", 400, kInvalidRequest},
      {R"({"account":"alice","password":1})", 400, kInvalidRequest},
      {"", 400, kInvalidRequest},
      {R"({"account":"alice","password":"alice-pw")", 400, kInvalidRequest},
  };
  for (const auto& c : cases) {
    auto r = api_->post("/api/v1/auth/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // The same password works under this user's own e-mail, so the 401 above came from which row was
  // chosen and not from a bad password.
  EXPECT_EQ(api_->post("/api/v1/auth/login", loginBody("other@example.com", "other-pw")).status, 200);
}

TEST_F(SessionsTest, SecondSignInRevokesTheFirstRefreshTokenOnly) {
  // Signing in by name and then by e-mail reaches the same user, so the second call revokes the
  // token of the first.
  Session first = login("alice", "alice-pw");
  Session second = login("alice@example.com", "alice-pw");
  auto refused = api_->post("/api/v1/auth/refresh", refreshBody(first.refresh));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kExpiredOrRevoked);
  EXPECT_EQ(api_->post("/api/v1/auth/refresh", refreshBody(second.refresh)).status, 200);
  // Access tokens are stateless: the first one still works.
  auto me = api_->get("/api/v1/auth/me", first.access);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"user":{"id":9001,"username":"alice","email":"alice@example.com"}})");
}

TEST_F(SessionsTest, RefreshKeepsTheSameToken) {
  Session s = login("alice", "alice-pw");
  // SetUp removed Alice's old tokens and this test signs in once, so the query needs no order:
  // there is a single row to find.
  auto rowOf = [&] {
    return users_->db().first<model::RefreshToken>(users_->ctx(),
                                                   "SELECT * FROM refresh_tokens WHERE user_id = ?", kAlice);
  };
  auto before = rowOf();
  ASSERT_TRUE(before);
  for (int i = 0; i < 3; ++i) {
    auto r = api_->post("/api/v1/auth/refresh", refreshBody(s.refresh));
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = parseJson(r.body).as_object();
    // Two keys mean that the answer carries an access token and its lifetime but no new refresh
    // token.
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.at("expires_in").as_int64(), 18000);
    const std::string access(v.at("access_token").as_string());
    EXPECT_EQ(api_->get("/api/v1/auth/me", access).status, 200);
  }
  auto after = rowOf();
  ASSERT_TRUE(after);
  // The same id and expiry after three refreshes show that the row was neither replaced nor
  // extended: refreshing does not prolong a session.
  EXPECT_EQ(after->ID, before->ID);
  EXPECT_EQ(after->ExpiresAt, before->ExpiresAt);
  EXPECT_EQ(after->Revoked, 0);
  EXPECT_EQ(users_->db()
                .count(users_->ctx(), "SELECT count(*) FROM refresh_tokens WHERE user_id = ?", kAlice)
                .value_or(-1),
            1);

  for (std::string body :
       {std::string(R"({"refresh_token":""})"), std::string(R"({"refresh_token":123})"), std::string("{")}) {
    auto bad = api_->post("/api/v1/auth/refresh", body);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.body, kInvalidRequest) << body;
  }
  // This has the length and alphabet of a real token but no row, so it passes the body check and
  // fails the lookup: 401, not 400.
  auto unknown = api_->post("/api/v1/auth/refresh", refreshBody(std::string(64, 'a')));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, kInvalidRefresh);
}

// Once a long-expired token has been removed, it answers as one never issued.
TEST_F(SessionsTest, ATokenTheRetentionRemovedAnswersAsAnUnknownOne) {
  Session s = login("alice", "alice-pw");
  // Second 1 of the Unix epoch is far enough back for the default retention used below.
  ASSERT_TRUE(
      users_->db().exec(users_->ctx(), "UPDATE refresh_tokens SET expires_at = 1 WHERE user_id = ?", kAlice));
  // The row still exists here, so the answer names expiry. After runOnce deletes it, the same
  // token gets the other refusal.
  auto expired = api_->post("/api/v1/auth/refresh", refreshBody(s.refresh));
  EXPECT_EQ(expired.body, kExpiredOrRevoked);
  service::TokenRetention retention(repository::NewRefreshTokenRepository(testing_support::testDb()), {});
  ASSERT_TRUE(retention.runOnce(users_->ctx()));
  auto removed = api_->post("/api/v1/auth/refresh", refreshBody(s.refresh));
  EXPECT_EQ(removed.status, 401);
  EXPECT_EQ(removed.body, kInvalidRefresh);
}

TEST_F(SessionsTest, SignOutRevokesOneTokenAndNeverFails) {
  const std::string ok = R"({"data":{"ok":true}})";
  // A token that was never issued gets the same answer as a real one, so signing out does not tell
  // whether it existed.
  auto never = api_->post("/api/v1/auth/logout", refreshBody("never-issued"));
  EXPECT_EQ(never.status, 200);
  EXPECT_EQ(never.body, ok);

  Session s = login("alice", "alice-pw");
  EXPECT_EQ(api_->post("/api/v1/auth/logout", refreshBody(s.refresh)).body, ok);
  // The sign-out answer looks the same whether or not a row changed, so a refresh is what proves
  // the revocation.
  EXPECT_EQ(api_->post("/api/v1/auth/refresh", refreshBody(s.refresh)).body, kExpiredOrRevoked);
  EXPECT_EQ(api_->post("/api/v1/auth/logout", refreshBody(s.refresh)).body, ok);  // again: still fine

  // A body without refresh_token is still refused: only well-formed requests succeed regardless of
  // the token.
  auto bad = api_->post("/api/v1/auth/logout", R"({"token":"x"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, kInvalidRequest);
}

TEST_F(SessionsTest, SignOutEverywhereCountsNewlyRevokedTokens) {
  Session old = login("alice", "alice-pw");
  Session current = login("alice", "alice-pw");  // revokes old
  (void)current;
  // A revoked token still proves the user and revokes the live one.
  auto first = api_->post("/api/v1/auth/logout-all", refreshBody(old.refresh));
  EXPECT_EQ(first.status, 200);
  // The second sign-in had already revoked old, so only current is counted: 1, not 2. The repeat
  // below finds nothing live and reports 0.
  EXPECT_EQ(first.body, R"({"data":{"revoked":1}})");
  EXPECT_EQ(api_->post("/api/v1/auth/logout-all", refreshBody(old.refresh)).body,
            R"({"data":{"revoked":0}})");
  EXPECT_EQ(api_->post("/api/v1/auth/refresh", refreshBody(current.refresh)).body, kExpiredOrRevoked);

  // Unlike the single sign-out, this call needs the token's row to learn whose tokens to revoke,
  // so an unknown token is refused.
  auto unknown = api_->post("/api/v1/auth/logout-all", refreshBody("unknown"));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, kInvalidRefresh);
  EXPECT_EQ(api_->post("/api/v1/auth/logout-all", "[]").body, kInvalidRequest);
}

class SessionsIsolationTest : public SessionsTest,
                              public testing::WithParamInterface<testing_support::Acting> {
 protected:
  // The name is the text typed at sign-in, which may be an e-mail instead of the user name.
  struct Account {
    uint32_t id;
    std::string name;
    std::string password;
  };
  // A failed query gives -1, which matches neither of the counts the test expects.
  int64_t liveTokens(uint32_t user) {
    return users_->db()
        .count(users_->ctx(), "SELECT count(*) FROM refresh_tokens WHERE user_id = ? AND revoked = 0", user)
        .value_or(-1);
  }
  // Trades the refresh token for an access token and fetches the own record with it. A refused
  // refresh returns its error body instead, so one string tells a live session from a dead one.
  // The refresh token survives the call and can be used again.
  std::string meOf(const std::string& refresh) {
    auto r = api_->post("/api/v1/auth/refresh", refreshBody(refresh));
    if (r.status != 200) return r.body;
    return api_->get("/api/v1/auth/me", std::string(parseJson(r.body).at("access_token").as_string())).body;
  }
};

// The lower id signs in first, so the other's token row comes after the actor's in one direction and
// before it in the other: a revocation by token row that leaks either way shows too.
TEST_P(SessionsIsolationTest, NeitherRefreshesNorRevokesTheOthersTokens) {
  // The higher user signs in by e-mail, because its user name equals Alice's e-mail and would
  // select Alice.
  Account lower{kAlice, "alice", "alice-pw"}, higher{kAliceMail, "other@example.com", "other-pw"};
  Session lowerSession = login(lower.name, lower.password);
  Session higherSession = login(higher.name, higher.password);
  const bool lowerActs = GetParam() == testing_support::Acting::kLower;
  const Account& actor = lowerActs ? lower : higher;
  const Account& other = lowerActs ? higher : lower;
  const Session& actorSession = lowerActs ? lowerSession : higherSession;
  const Session& otherSession = lowerActs ? higherSession : lowerSession;
  const std::string othersRecord = meOf(otherSession.refresh);
  // The comma after the id keeps a longer number from matching: without it, 9001 would also be
  // found in 90010.
  EXPECT_NE(othersRecord.find(R"({"user":{"id":)" + std::to_string(other.id) + ","), std::string::npos)
      << othersRecord;
  EXPECT_NE(meOf(actorSession.refresh).find(R"({"user":{"id":)" + std::to_string(actor.id) + ","),
            std::string::npos);

  // Sign-out, a new sign-in (which revokes the actor's older tokens) and sign-out everywhere.
  EXPECT_EQ(api_->post("/api/v1/auth/logout", refreshBody(actorSession.refresh)).status, 200);
  EXPECT_EQ(meOf(actorSession.refresh), kExpiredOrRevoked);
  EXPECT_EQ(liveTokens(other.id), 1);
  Session again = login(actor.name, actor.password);
  EXPECT_EQ(liveTokens(other.id), 1);
  // The first session was signed out above, so only the new one is live. A count of 2 would mean
  // that the other user's token went too.
  EXPECT_EQ(api_->post("/api/v1/auth/logout-all", refreshBody(again.refresh)).body,
            R"({"data":{"revoked":1}})");
  EXPECT_EQ(liveTokens(actor.id), 0);

  EXPECT_EQ(liveTokens(other.id), 1);
  // The row count alone would not show that the token still works, so it is used once more and
  // must give the same record as at the start.
  EXPECT_EQ(meOf(otherSession.refresh), othersRecord);
}

// Makes two tests out of the body above, named LowerIdActs and HigherIdActs.
INSTANTIATE_TEST_SUITE_P(BothWays, SessionsIsolationTest, testing_support::kBothDirections,
                         testing_support::actingName);

TEST_F(SessionsTest, DeletedUserLosesRefreshAndOwnRecord) {
  Session s = login("alice", "alice-pw");
  // Shows that the token works beforehand, so the later refusals can be put down to the deletion.
  EXPECT_EQ(api_->get("/api/v1/auth/me", s.access).status, 200);
  setDeleted(kAlice);
  auto refresh = api_->post("/api/v1/auth/refresh", refreshBody(s.refresh));
  EXPECT_EQ(refresh.status, 401);
  EXPECT_EQ(refresh.body, kInvalidRefresh);
  // The token is still validly signed and unexpired. The answer is "unauthorized", not "invalid
  // token", so the refusal comes from looking up the user.
  auto me = api_->get("/api/v1/auth/me", s.access);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body, R"({"error":"unauthorized"})");
  EXPECT_EQ(api_->post("/api/v1/auth/login", loginBody("alice", "alice-pw")).body, kInvalidCredentials);
}

TEST_F(SessionsTest, OwnRecordNeedsAGuardedUser) {
  auto none = api_->get("/api/v1/auth/me");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"error":"missing token"})");
  auto broken = api_->get("/api/v1/auth/me", "not-a-token");
  EXPECT_EQ(broken.body, R"({"error":"invalid token"})");
  // A validly signed token for user 0 passes the guard but names nobody.
  jwt::Manager manager(app_->config().jwt.secret, 1h);
  // Signed with the application's own secret and carrying Alice's name and e-mail, so the id alone
  // decides.
  auto zero = api_->get("/api/v1/auth/me", *manager.Generate(0, "alice", "alice@example.com"));
  EXPECT_EQ(zero.status, 401);
  EXPECT_EQ(zero.body, R"({"error":"unauthorized"})");
}

// The service itself, on the real repositories, with a clock the test moves.
TEST_F(SessionsTest, RefreshTokenLastsThroughItsExpirySecond) {
  auto db = testing_support::testDb();
  constexpr int64_t kIssued = 1900000000;
  std::chrono::system_clock::time_point now{std::chrono::seconds(kIssued)};
  jwt::Manager manager("secret", 1h);
  // The 2 is the refresh lifetime in hours, giving 7200 seconds. The clock captures now by
  // reference, so moving now below moves the service's time.
  auto service =
      service::NewAuthService(repository::NewUserRepository(db), repository::NewRefreshTokenRepository(db),
                              manager, 3600, 2, [&] { return now; });
  call::Context ctx;
  auto session = service->Login(ctx, "alice", "alice-pw", "192.0.2.1");
  ASSERT_TRUE(session) << session.error().Message;
  auto row = db->first<model::RefreshToken>(ctx, "SELECT * FROM refresh_tokens WHERE user_id = ?", kAlice);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->CreatedAt, kIssued);
  EXPECT_EQ(row->ExpiresAt, kIssued + 7200);

  // The clock reads 7200.999 seconds after issue, which is still second 7200 and equals
  // expires_at: accepted. One more millisecond makes it 7201, past the expiry, and the token is
  // refused.
  now += 7200s + 999ms;
  EXPECT_TRUE(service->Refresh(ctx, session->RefreshToken));
  now += 1ms;
  auto late = service->Refresh(ctx, session->RefreshToken);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Status, 401);
  EXPECT_EQ(late.error().Message, "refresh token expired or revoked");
  // An expired token still signs out everywhere.
  EXPECT_EQ(service->RevokeAllByRefresh(ctx, session->RefreshToken).value_or(-1), 1);
}

TEST_F(SessionsTest, AbsurdRefreshLifetimeStopsAtTheLastStorableSecond) {
  auto db = testing_support::testDb();
  jwt::Manager manager("secret", 1h);
  // This many hours times 3600 does not fit in int64_t, so the expiry cannot come from plain
  // multiplication.
  auto service =
      service::NewAuthService(repository::NewUserRepository(db), repository::NewRefreshTokenRepository(db),
                              manager, 3600, std::numeric_limits<int64_t>::max());
  call::Context ctx;
  auto session = service->Login(ctx, "alice", "alice-pw", "192.0.2.1");
  ASSERT_TRUE(session);
  auto row = db->first<model::RefreshToken>(ctx, "SELECT * FROM refresh_tokens WHERE user_id = ?", kAlice);
  ASSERT_TRUE(row);
  // The expected expiry is 4294967295, the largest uint32_t.
  EXPECT_EQ(row->ExpiresAt, std::numeric_limits<uint32_t>::max());
  // A wrapped expiry could have landed in the past and made the fresh token unusable.
  EXPECT_TRUE(service->Refresh(ctx, session->RefreshToken));
}

// An unknown account costs the same password check as a known one, so timing does not tell them apart.
TEST_F(SessionsTest, UnknownAccountCostsAPasswordCheckToo) {
  auto db = testing_support::testDb();
  jwt::Manager manager("secret", 1h);
  // Collects the hash given to each password check, in call order; the real check still decides
  // the result.
  std::vector<std::string> checked;
  auto service =
      service::NewAuthService(repository::NewUserRepository(db), repository::NewRefreshTokenRepository(db),
                              manager, 3600, 2, std::chrono::system_clock::now,
                              {.checkPassword = [&](std::string_view password, std::string_view hash) {
                                checked.emplace_back(hash);
                                return service::checkPassword(password, hash);
                              }});
  call::Context ctx;
  // The order fixes the indexes below: 0 is unknown, 1 deleted, 2 a real user with a wrong
  // password.
  for (const char* account : {"nobody", "gone", "alice"}) {
    auto refused = service->Login(ctx, account, "wrong", "192.0.2.1");
    ASSERT_FALSE(refused) << account;
    EXPECT_EQ(refused.error().Status, 401);
    EXPECT_EQ(refused.error().Message, "invalid credentials");
  }
  // One check per attempt. An early return for a missing or deleted user would leave fewer than
  // three.
  ASSERT_EQ(checked.size(), 3u);
  EXPECT_EQ(checked[0], service::kDummyPasswordHash) << "unknown";
  EXPECT_EQ(checked[1], service::kDummyPasswordHash) << "deleted";
  // This is how bcryptHash begins its hashes: the $2b$ prefix and cost 4.
  EXPECT_TRUE(checked[2].starts_with("$2b$04$")) << "alice's own hash";
  // The dummy never signs anyone in, whatever its password.
  auto neverPasses =
      service::NewAuthService(repository::NewUserRepository(db), repository::NewRefreshTokenRepository(db),
                              manager, 3600, 2, std::chrono::system_clock::now,
                              {.checkPassword = [](std::string_view, std::string_view) { return true; }});
  // The stub accepts any password, so this refusal has to come from the missing user.
  EXPECT_FALSE(neverPasses->Login(ctx, "nobody", "x", "192.0.2.1"));
}

}  // namespace
