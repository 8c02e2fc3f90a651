// Hostile input, forged tokens, upload paths that try to climb out, and secrets in logs and answers,
// against the whole application on the test database.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/columns.h"
#include "http/target.h"
#include "middleware/client_sign.h"
#include "pkg/digest/digest.h"
#include "pkg/jwt/jwt.h"
#include "pkg/output/log_sink.h"
#include "support/accounts.h"
#include "support/api_client.h"
#include "support/app_fixture.h"
#include "support/catalogue_fixture.h"
#include "support/signed_in.h"
#include "support/tokens.h"

namespace {

using namespace testing_support;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Three distinct, unusual strings, so that finding one of them in a log or an answer points to
// that one secret. SetUpTestSuite installs them in the server's config.
constexpr char kJwtSecret[] = "sec-jwt-secret-5b1d0e";
constexpr char kSignSecret[] = "sec-sign-secret-9c2e71";
constexpr char kFeedToken[] = "sec-feed-token-7a4f33";

// Values that would change a statement if they were spliced into its text: quotes, backslashes,
// comment markers, LIKE wildcards, NUL bytes, invalid UTF-8 and the multi-byte sequences that swallow
// an escaping backslash in some character sets.
const std::vector<std::string>& hostileValues() {
  // The two values with NUL bytes are built with an explicit length, because a plain literal would
  // end at the first NUL: "a\0b' OR '1'='1" would shrink to "a". Keep the entries distinct, since
  // the test that stores them expects one row for each storable value.
  static const std::vector<std::string> values = {
      "'",
      "\"",
      "\\",
      "\\'",
      "' OR '1'='1",
      "' OR 1=1 -- ",
      "x'; DELETE FROM favorites; -- ",
      "x' #",
      "#",
      "-- ",
      "/*",
      "*/ OR 1=1 /*",
      "%",
      "_",
      "%' OR '%'='",
      "a\\%b_",
      std::string("a\0b' OR '1'='1", 14),
      std::string(1, '\0'),
      "\x1a",
      "\xbf\x27 OR 1=1 -- ",
      "\xc0\x27 OR 1=1 -- ",
      "\xbf\x5c\x27",
      "\xa1\x5c",
      "\xff\xfe",
      "\xe0\x80\xa7",
      "\xed\xa0\x80",
      "\xf0\x9f\x98\x80' --",
      "rAAAAAAAA' OR user_id <> 0 -- ",
  };
  return values;
}

// Tells which hostile values can travel in a JSON body, and so which ones must be found in the
// tables afterwards. The emoji followed by "' --" passes; the bytes ff fe do not. The error_code
// overload of parse reports bad bytes through ec instead of throwing.
bool validUtf8(std::string_view s) {
  std::string copy(s);
  boost::system::error_code ec;
  boost::json::parse(boost::json::serialize(boost::json::string(copy)), ec);
  // Boost.JSON writes the bytes as they are, and its parser refuses them when they are not UTF-8.
  return !ec;
}

// Percent-encodes every byte outside the unreserved set, the slash included, so a value stays
// inside one path segment or one query parameter as written: "' #" becomes "%27%20%23" and a NUL
// byte "%00".
std::string urlEncode(std::string_view s) {
  std::string out;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values other
  // than EOF, and because a negative number would not format as two hex digits: bf has to give
  // "%BF".
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A JSON string of the bytes: quotes, backslashes and control bytes escaped, everything else as it is
// (so that invalid UTF-8 makes the body invalid JSON).
std::string jsonString(std::string_view s) {
  // The surrounding quotes are part of the result, so callers put it into a body without adding
  // their own.
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\')
      out += {'\\', static_cast<char>(c)};
    else if (c < 0x20)
      out += fmt::format("\\u{:04x}", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

// Row type for CHECKSUM TABLE, which answers with a table name and a checksum; only the checksum
// is mapped, by its column name.
struct Checksum {
  std::string Value;
  static constexpr auto Columns() { return std::tuple{database::col("Checksum", &Checksum::Value)}; }
};

// Runs the application with known secrets and full SQL logging, and gives each test a loaded
// catalogue. The tests talk to it through send, and snapshot lets a test prove that a batch of
// requests left other data alone.
class SecurityTest : public SignedInTest {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testConfig();
    cfg.jwt.secret = kJwtSecret;
    cfg.clientSign.enabled = true;
    cfg.clientSign.secret = kSignSecret;
    cfg.server.ssgToken = kFeedToken;
    cfg.database.logLevel = "info";  // every statement with its values
    // Dozens of failed sign-ins carry hostile values: a locked sign-in would stop them before the statement.
    cfg.auth.maxFailedLogins = 0;
    cfg.auth.maxFailedLoginsPerAddress = 0;
    startApp(cfg);
  }

  void SetUp() override {
    SignedInTest::SetUp();
    // A skip in the base SetUp only returns from that function, so control still arrives here;
    // without the check the catalogue would be loaded for a test that is not going to run.
    if (!IsSkipped()) loadCatalogue(db());
  }

  /// One request on a fresh connection; list routes are signed with the client secret.
  HttpResponse send(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& token = "") {
    Headers headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    // Only public targets with a query are signed. Detail routes such as
    // /api/v1/public/runway-looks/x go out bare, and so would a list without '?'.
    if (target.starts_with("/api/v1/public/") && target.find('?') != std::string::npos) {
      const std::string path = target.substr(0, target.find('?'));
      const std::string query = target.substr(target.find('?') + 1);
      const std::string ts = std::to_string(std::time(nullptr));
      // The signed text holds the decoded path but the query exactly as sent, still
      // percent-encoded. A path that cannot be decoded is signed as it stands, so the request
      // still goes out and the server gets to judge it.
      const std::string text =
          middleware::signingText(method, http::decodePath(path).value_or(path), query, ts, "nonce");
      headers.insert(headers.end(), {{"X-Sign", digest::hmacSha256Hex(kSignSecret, text)},
                                     {"X-Sign-Ts", ts},
                                     {"X-Sign-Nonce", "nonce"}});
    }
    HttpClient client(app_->publicPort());
    return client.request(method, target, headers, body);
  }

  /// Every table's checksum, except that of the rows user A may change through the API.
  std::map<std::string, std::string> snapshot() {
    call::Context bg;
    // Keyed by table, so two snapshots compare with == and a failure shows which entry differs.
    std::map<std::string, std::string> out;
    for (const char* table : {"users", "brand", "brand_runway", "brand_runway_images", "street_snap",
                              "street_snap_images", "refresh_tokens"})
      out[table] = TestUsers::must(db().first<Checksum>(bg, fmt::format("CHECKSUM TABLE {}", table)))->Value;
    // User A's own rows change during the test, so a checksum of the whole table would be useless
    // here. A row count and a sum of per-row CRCs are used instead, which do not depend on row
    // order. The 0x1f separator keeps neighbouring columns apart: "ab","c" and "a","bc" hash
    // differently. COALESCE turns the NULL sum of an empty set into 0, giving "0:0".
    out["favorites of others"] = *TestUsers::must(
        db().first<std::string>(bg,
                                "SELECT CONCAT(COUNT(*), ':', COALESCE(SUM(CRC32(CONCAT_WS(0x1f, id, "
                                "created_at, user_id, target_type, "
                                "target_uid, title, cover, brand))), 0)) FROM favorites WHERE user_id <> ?",
                                kUserA));
    // The same count and sum for the viewing history, again without user A's rows.
    out["histories of others"] = *TestUsers::must(
        db().first<std::string>(bg,
                                "SELECT CONCAT(COUNT(*), ':', COALESCE(SUM(CRC32(CONCAT_WS(0x1f, id, "
                                "viewed_at, user_id, target_uid))), 0)) "
                                "FROM histories WHERE user_id <> ?",
                                kUserA));
    return out;
  }
};

TEST_F(SecurityTest, HostileTextInEveryParameterReachesSqlAsAValue) {
  // User B owns rows that no request of user A may touch.
  auto signIn = send("POST", "/api/v1/auth/login",
                     fmt::format(R"({{"account":"user-b","password":"{}"}})", kPasswordB));
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  // Kept for the very end: if a hostile logout or logout-all reached user B's session, this token
  // would no longer refresh.
  const std::string refreshB(parseJson(signIn.body).at("refresh_token").as_string());
  // The second row uses hostile text as its real uid. When user A deletes the favourite "%", even
  // an exact match finds user B's row, so only the user condition in the statement protects it.
  TestUsers::must(
      db().exec(call::Context(),
                "INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, brand) "
                "VALUES (1, ?, 'runway', 'rB', 'B', 'b.jpg', 'B'), (1, ?, 'runway', '%', '_', '\\'', '#')",
                kUserB, kUserB));
  TestUsers::must(db().exec(
      call::Context(), "INSERT INTO histories (viewed_at, user_id, target_uid) VALUES (1, ?, 'rB')", kUserB));
  // Taken after the sign-in and the inserts, so that whatever they wrote belongs to the baseline.
  const auto before = snapshot();

  for (const std::string& v : hostileValues()) {
    const std::string q = urlEncode(v);
    const std::string j = jsonString(v);
    // The order matters: for each value the DELETE requests come before the POSTs that store it.
    // The other way round, a value would be removed in the same round and the row counts at the
    // end would fall short.
    struct Request {
      std::string method, target, body;
    } requests[] = {
        {"GET", "/api/v1/public/brands?letter=" + q, ""},
        {"GET", "/api/v1/public/brands?keyword=" + q, ""},
        {"GET", "/api/v1/public/brands?featured=true&metric=" + q, ""},
        {"GET", "/api/v1/public/runway-looks?collection=" + q, ""},
        {"GET", "/api/v1/public/runway-looks?season=" + q, ""},
        {"GET", "/api/v1/public/runway-looks?sort=" + q, ""},
        {"GET", "/api/v1/public/runway-looks?brand_id=" + q, ""},
        {"GET", "/api/v1/public/street-snaps?city=" + q, ""},
        {"GET", "/api/v1/public/street-snaps?sort=" + q, ""},
        {"GET", "/api/v1/public/runway-looks/" + q, ""},
        {"GET", "/api/v1/public/street-snaps/" + q, ""},
        {"DELETE", "/api/v1/auth/favorites/" + q, ""},
        {"DELETE", "/api/v1/auth/history/" + q, ""},
        {"POST", "/api/v1/auth/favorites",
         fmt::format(R"({{"target_type":"runway","target_uid":{0},"title":{0},"cover":{0},"brand":{0}}})",
                     j)},
        {"POST", "/api/v1/auth/favorites/check", fmt::format(R"({{"ids":[{},"rB"]}})", j)},
        {"POST", "/api/v1/auth/history", fmt::format(R"({{"target_uid":{}}})", j)},
        {"POST", "/api/v1/auth/login", fmt::format(R"({{"account":{0},"password":{0}}})", j)},
        {"POST", "/api/v1/auth/login", fmt::format(R"({{"account":"user-b","password":{}}})", j)},
        {"POST", "/api/v1/auth/refresh", fmt::format(R"({{"refresh_token":{}}})", j)},
        {"POST", "/api/v1/auth/logout", fmt::format(R"({{"refresh_token":{}}})", j)},
        {"POST", "/api/v1/auth/logout-all", fmt::format(R"({{"refresh_token":{}}})", j)},
    };
    for (const auto& r : requests) {
      // Requests under /auth/ carry user A's token, so they get past the token check and on to the
      // handler. The public ones go without a token, which first pages and details do not need.
      auto answer = send(r.method, r.target, r.body, r.target.starts_with("/api/v1/auth/") ? tokenA_ : "");
      // A refusal by a guard would mean the value never reached a statement: only the credential
      // checks may answer 401, and only a path segment may fail to match a route.
      const bool checksCredentials =
          r.target.ends_with("/login") || r.target.ends_with("/refresh") || r.target.ends_with("/logout-all");
      // True when the value is a path segment: the DELETE targets, and the GET targets without a
      // query, which are the detail routes.
      const bool inPath =
          r.method == "DELETE" || (r.method == "GET" && r.target.find('?') == std::string::npos);
      // A 400 is a fair answer to a malformed value, such as a body with invalid UTF-8. A 500,
      // which a broken statement could cause, fails the check.
      EXPECT_TRUE(answer.status == 200 || answer.status == 400 ||
                  (checksCredentials && answer.status == 401) || (inPath && answer.status == 404))
          << r.method << " " << r.target << " " << r.body << " -> " << answer.status << " " << answer.body;
    }
  }

  // No request may have altered the catalogue, the accounts, the refresh tokens or another user's
  // rows.
  EXPECT_EQ(snapshot(), before);
  // What user A stored is exactly what was sent: the values went in as values.
  auto stored = TestUsers::must(db().query<std::string>(
      call::Context(),
      "SELECT CONCAT_WS(0x1f, target_uid, title, cover, brand) FROM favorites WHERE user_id = ?", kUserA));
  auto viewed = TestUsers::must(
      db().query<std::string>(call::Context(), "SELECT target_uid FROM histories WHERE user_id = ?", kUserA));
  size_t storable = 0;
  for (const std::string& v : hostileValues()) {
    // Invalid UTF-8 made the whole JSON body invalid, so no row is expected for these values.
    if (!validUtf8(v)) continue;
    ++storable;
    // All four columns were sent the same value, so "%" must come back as "%" four times, joined
    // by 0x1f. Any escaping, trimming or replaced byte would break the match.
    EXPECT_NE(std::find(stored->begin(), stored->end(), fmt::format("{0}\x1f{0}\x1f{0}\x1f{0}", v)),
              stored->end())
        << v;
    EXPECT_NE(std::find(viewed->begin(), viewed->end(), v), viewed->end()) << v;
  }
  // Equal sizes rule out extra rows, such as one stored from a value that should have been
  // refused. This relies on user A starting with no favourites and no history.
  EXPECT_EQ(stored->size(), storable);
  EXPECT_EQ(viewed->size(), storable);
  EXPECT_EQ(send("POST", "/api/v1/auth/refresh", fmt::format(R"({{"refresh_token":"{}"}})", refreshB)).status,
            200);
}

TEST_F(SecurityTest, ForgedTokensAreRefusedOnGuardedRoutesAndLaterPages) {
  const int64_t now = std::time(nullptr);
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // Builds the claims for a given user and expiry, so a case can change one of the two and keep
  // the rest.
  auto payload = [](uint32_t uid, int64_t exp) {
    return fmt::format(R"({{"email":"x@example.com","exp":{},"uid":{},"username":"x"}})", exp, uid);
  };
  const std::string claimsA = payload(kUserA, now + 3600);
  // Serves both as the control that must be accepted and as raw material: some cases below reuse
  // its header, claims or signature.
  const std::string validA = craftToken(EVP_sha256(), hs256, claimsA, kJwtSecret);
  // Cut at the last dot, which leaves "header.claims" without a trailing dot; the empty-signature
  // case adds the dot back.
  const std::string headerAndClaimsA = validA.substr(0, validA.rfind('.'));
  // Each case breaks the token in its own way. The payload swap joins user B's claims to the
  // signature made for user A's, and the expired token is signed with the right secret, so only
  // its exp of one second ago can refuse it.
  struct Case {
    std::string name, token;
  } cases[] = {
      {"alg none, no signature", craftToken(nullptr, R"({"alg":"none","typ":"JWT"})", claimsA, "")},
      {"alg None, no signature", craftToken(nullptr, R"({"alg":"None","typ":"JWT"})", claimsA, "")},
      {"alg none, signed", craftToken(EVP_sha256(), R"({"alg":"none","typ":"JWT"})", claimsA, kJwtSecret)},
      {"RS256 signed with the secret as an HMAC key",
       craftToken(EVP_sha256(), R"({"alg":"RS256","typ":"JWT"})", claimsA, kJwtSecret)},
      {"ES256 signed with the secret as an HMAC key",
       craftToken(EVP_sha256(), R"({"alg":"ES256","typ":"JWT"})", claimsA, kJwtSecret)},
      {"no alg", craftToken(EVP_sha256(), R"({"typ":"JWT"})", claimsA, kJwtSecret)},
      {"empty signature", headerAndClaimsA + "."},
      {"no signature segment", headerAndClaimsA},
      {"wrong secret", craftToken(EVP_sha256(), hs256, claimsA, "not-the-secret")},
      {"empty secret", craftToken(EVP_sha256(), hs256, claimsA, "")},
      {"payload changed to user B",
       b64url(hs256) + "." + b64url(payload(kUserB, now + 3600)) + validA.substr(validA.rfind('.'))},
      {"exp far ahead under another key",
       craftToken(EVP_sha256(), hs256, payload(kUserA, 4102444800), "attacker")},
      {"expired", craftToken(EVP_sha256(), hs256, payload(kUserA, now - 1), kJwtSecret)},
      {"key id naming a file", craftToken(EVP_sha256(), R"({"alg":"HS256","kid":"/dev/null"})", claimsA, "")},
  };
  // Two routes behind the token guard, and a later list page, which also needs the client
  // signature; send adds that because the target has a query.
  const std::vector<std::string> guarded = {"/api/v1/auth/me", "/api/v1/auth/favorites",
                                            "/api/v1/public/runway-looks?page=2"};
  for (const auto& target : guarded) {
    // Without a valid token that gets 200 on the same target, the refusals below could come from a
    // broken route and prove nothing.
    auto control = send("GET", target, "", validA);
    EXPECT_EQ(control.status, 200) << target << " " << control.body;
    for (const auto& c : cases) {
      auto r = send("GET", target, "", c.token);
      EXPECT_EQ(r.status, 401) << c.name << " on " << target;
      // The body shows that the token itself was refused, not a missing token or a bad signature.
      // It is the same for every case, so the answer does not tell which check failed.
      EXPECT_EQ(r.body, R"({"error":"invalid token"})") << c.name << " on " << target;
    }
  }
}

TEST_F(SecurityTest, UploadPathsNeverLeaveTheUploadDirectory) {
  namespace fs = std::filesystem;
  // Expected without a trailing slash: parent_path would then only strip the slash, and the
  // outside file would land inside the upload directory.
  const fs::path uploads = app_->config().upload.dir;
  // The process id keeps test runs that share a parent directory from overwriting each other's
  // file.
  const std::string outsideName = "sec-outside-" + std::to_string(::getpid()) + ".txt";
  const fs::path outside = uploads.parent_path() / outsideName;
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // first request.
  std::ofstream(outside) << "outside-secret";
  std::ofstream(uploads / "inside.txt") << "inside";
  const std::string o = outsideName;
  const std::string absolute = outside.string();

  // Shows that the route does serve files, so the failures below are refusals and not a dead
  // route.
  EXPECT_EQ(send("GET", "/uploads/inside.txt").status, 200);
  // Different spellings of a climb: encoded dots, overlong UTF-8 for dot and slash, backslashes,
  // absolute paths, NUL bytes and double encoding. For instance, %252e%252e%252f decodes once to
  // %2e%2e%2f and becomes ../ only if something decodes it a second time.
  const std::vector<std::string> targets = {
      "/uploads/%2E%2E/" + o,
      "/uploads/.%2e/" + o,
      "/uploads/%2e./" + o,
      "/uploads/%c0%ae%c0%ae/" + o,
      "/uploads/%c0%ae%c0%ae%c0%af" + o,
      "/uploads/%e0%80%ae%e0%80%ae/" + o,
      "/uploads/..%c0%af" + o,
      "/uploads/..%5c" + o,
      "/uploads/..\\" + o,
      "/uploads/%5c..%5c" + o,
      "/uploads/" + absolute,
      "/uploads/" + urlEncode(absolute),
      "/uploads/%2F%2F" + urlEncode(absolute.substr(1)),
      "/uploads/..%00/" + o,
      "/uploads/%00/../" + o,
      "/uploads/inside.txt%00/../../" + o,
      "/uploads/....//" + o,
      "/uploads/..;/" + o,
      "/uploads/%252e%252e%252f" + o,
      "/uploads/%25%32%65%25%32%65/" + o,
      "/uploads/.%00./" + o,
      "/uploads/%u002e%u002e/" + o,
      "http://127.0.0.1/uploads/../" + o,
      "/uploads/" + std::string(64, '.') + "/" + o,
      "/uploads/../../../../../../../../etc/passwd",
      "/uploads/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
      "/uploads//etc/passwd",
      "/uploads/%2fetc%2fpasswd",
      "/uploads/\\etc\\passwd",
  };
  for (const auto& target : targets) {
    auto r = send("GET", target);
    // The status alone is not enough, since an error page could still carry file content. So the
    // body is searched too, for the marker in the outside file and for "root:", which a passwd
    // file contains.
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find("outside-secret"), std::string::npos) << target;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
  }
  // Reached even after failed checks, because EXPECT, unlike ASSERT, does not leave the test.
  fs::remove(outside);
}

TEST_F(SecurityTest, SecretsNeverAppearInLogsOrAnswers) {
  // Capturing starts before the first request so that the sign-in, which handles the password and
  // both tokens, is covered.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<HttpResponse> answers;
  // Stores a copy and hands the answer back, so the sign-in can be parsed as well as searched
  // later. The order of these calls fixes the indexes used below: 0 is the sign-in, 1 the wrong
  // password, 2 the refresh.
  auto keep = [&](HttpResponse r) {
    answers.push_back(r);
    return r;
  };

  auto login = keep(send("POST", "/api/v1/auth/login",
                         fmt::format(R"({{"account":"user-a","password":{}}})", jsonString(kPasswordA))));
  const auto loginBody = parseJson(login.body);
  const std::string access(loginBody.at("access_token").as_string());
  const std::string refresh(loginBody.at("refresh_token").as_string());
  const std::string refreshBody = fmt::format(R"({{"refresh_token":"{}"}})", refresh);
  keep(
      send("POST", "/api/v1/auth/login",
           fmt::format(R"({{"account":"user-a","password":{}}})", jsonString(kPasswordB))));  // wrong one
  keep(send("POST", "/api/v1/auth/refresh", refreshBody));
  keep(send("GET", "/api/v1/auth/me", "", access));
  keep(send("GET", "/api/v1/public/runway-looks?page=2", "", access));
  // The refused token contains the real one, so logging or echoing it on the error path would be
  // caught by the search.
  keep(send("GET", "/api/v1/public/runway-looks?page=2", "", "x" + access));
  keep(send("POST", "/api/v1/auth/logout", refreshBody));
  keep(send("POST", "/api/v1/auth/logout-all", refreshBody));
  keep(send("POST", "/api/v1/auth/refresh", refreshBody));
  // The feed listens on its own port and takes its token in the query or in a header. The calls
  // try one in the query, a repeated one, the header, and a wrong one that again contains the real
  // token.
  HttpClient feed(app_->feedPort());
  answers.push_back(feed.get(std::string("/api/v1/ssg/brands/hot?token=") + kFeedToken));
  answers.push_back(
      feed.get(std::string("/api/v1/ssg/brands/hot?x=1&token=") + kFeedToken + "&token=" + kFeedToken));
  answers.push_back(feed.get("/api/v1/ssg/index/runway", {{"X-SSG-Token", kFeedToken}}));
  answers.push_back(feed.get(std::string("/api/v1/ssg/index/runway?token=") + kFeedToken + "x"));

  // Lines still buffered in the sink would miss the capture, and the searches would then run on an
  // incomplete log.
  output::LogSink::stdoutSink().flush();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string console = app_->consoleText();
  // Read only after the captured and console texts were taken, so this query's own log lines
  // cannot end up in them.
  const std::string hashA = *TestUsers::must(
      db().first<std::string>(call::Context(), "SELECT password_hash FROM users WHERE id = ?", kUserA));

  // Checked only now because a failure message printed during the capture would have gone into the
  // captured text.
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(answers[2].status, 200);
  // The logs were captured: the SQL log shows the refresh token's digest, the feed log a masked token.
  EXPECT_NE(out.find(digest::sha256Hex(refresh)), std::string::npos);
  // The masked value is three asterisks in percent-encoded form.
  EXPECT_NE(out.find("/api/v1/ssg/brands/hot?token=%2A%2A%2A"), std::string::npos) << out;
  const std::map<std::string, std::string> secrets = {
      {"password of A", kPasswordA}, {"password tried", kPasswordB}, {"refresh token", refresh},
      {"access token", access},      {"JWT secret", kJwtSecret},     {"client-signing secret", kSignSecret},
      {"feed token", kFeedToken},    {"bcrypt hash", hashA},
  };
  for (const auto& [name, secret] : secrets) {
    EXPECT_EQ(out.find(secret), std::string::npos) << name << " in standard output";
    EXPECT_EQ(err.find(secret), std::string::npos) << name << " in standard error";
    EXPECT_EQ(console.find(secret), std::string::npos) << name << " on the console";
    // The exceptions below go by position, so a request added before the refresh would shift them
    // onto the wrong answers.
    for (size_t i = 0; i < answers.size(); ++i) {
      // Sign-in hands out both tokens, and a refresh in the same second signs the same access token.
      if ((i == 0 && name == "refresh token") || (i <= 2 && name == "access token")) continue;
      // Bodies and header values are both searched, since a token could also come back in a
      // header.
      EXPECT_EQ(answers[i].body.find(secret), std::string::npos) << name << " in answer " << i;
      for (const auto& [header, value] : answers[i].headers)
        EXPECT_EQ(value.find(secret), std::string::npos)
            << name << " in header " << header << " of answer " << i;
    }
  }
}

}  // namespace
