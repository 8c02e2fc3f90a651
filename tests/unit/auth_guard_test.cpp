/*
 * Sends requests with various Authorization headers through an engine whose single route runs the
 * auth middleware and then a small handler. The handler answers with the username and records the
 * user id, so a test sees both the response and whether the guard let the request through. Tokens
 * come from the fixture's manager or are crafted by hand under the same secret, and a fixed clock
 * makes expiry exact to the second. The last test checks the reading of the user id without the
 * guard.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "http/route_tree.h"
#include "http/signed_in.h"
#include "middleware/auth.h"
#include "pkg/jwt/jwt.h"
#include "support/request.h"
#include "support/tokens.h"

namespace {

using namespace std::chrono_literals;
using testing_support::craftToken;

// The exp and nbf values written in the tokens below are chosen around this second, so changing it
// means changing them too.
constexpr int64_t kNow = 1700000000;
const std::string kSecret = "guard-secret";

struct Outcome {
  int status;
  std::string body;
};

class AuthGuardTest : public ::testing::Test {
 protected:
  AuthGuardTest() : engine_(http::Mode::Test) {
    engine_.group("/auth").GET("/me", {middleware::Auth(manager_), [this](http::Context& ctx) {
                                         // The ids are read as the exact types they are stored
                                         // under. ASSERT_NE returns from the lambda on a null
                                         // pointer, so the dereference below is not reached.
                                         const uint32_t* raw = ctx.get<uint32_t>("userID");
                                         const std::string* name = ctx.get<std::string>("username");
                                         ASSERT_NE(raw, nullptr);
                                         ASSERT_NE(name, nullptr);
                                         seenUser_ = http::UserIDFrom(ctx);
                                         ctx.respond(200, "text/plain", *name);
                                       }});
  }

  Outcome serve(std::string authorization) {
    http::Context ctx;
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty argument sends no header at all, rather than a header with an empty value.
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    testing_support::makeRequest(ctx, "GET", "/auth/me", headers);
    engine_.serve(ctx);
    return {ctx.status(), ctx.responseBody()};
  }

  // The algorithm named in the header and the digest that signs are separate arguments, so a token
  // can claim one and use another, such as RS256 over an HMAC with SHA-256.
  std::string hs(const EVP_MD* md, std::string_view alg, std::string_view payload) {
    return craftToken(md, R"({"alg":")" + std::string(alg) + R"(","typ":"JWT"})", payload, kSecret);
  }

  std::chrono::system_clock::time_point now_{std::chrono::seconds(kNow)};
  // The clock reads now_ on each call; now_ is declared before the manager so that it is set by
  // the time the manager exists.
  jwt::Manager manager_{kSecret, 2h, [this] { return now_; }};
  http::Engine engine_;
  std::optional<uint32_t> seenUser_;
};

// The message depends on the prefix alone: without exactly "Bearer" and one space the token counts
// as missing, even if it is valid; after that prefix, any fault makes it invalid. A token whose
// exp equals the current second is already refused, and so is one whose nbf is a second ahead.
TEST_F(AuthGuardTest, RefusesWithTheRightMessage) {
  const std::string valid = *manager_.Generate(7, "alice", "a@example.com");
  const std::string missing = R"({"error":"missing token"})";
  const std::string invalid = R"({"error":"invalid token"})";
  struct Case {
    std::string header;
    std::string body;
  } cases[] = {
      {"", missing},
      {"Bearer", missing},  // the server strips the trailing blanks of "Bearer   "
      {"bearer " + valid, missing},
      {"Bearer\t" + valid, missing},
      {"Basic " + valid, missing},
      {"Token " + valid, missing},
      {"Bearer  " + valid, invalid},  // two spaces: the token then starts with a space
      {"Bearer x", invalid},
      {"Bearer " + valid + "x", invalid},
      {"Bearer " + hs(nullptr, "none", R"({"uid":7,"exp":1700000100})"), invalid},
      {"Bearer " + hs(EVP_sha256(), "RS256", R"({"uid":7,"exp":1700000100})"), invalid},
      {"Bearer " + craftToken(EVP_sha256(), R"({"alg":"HS256"})", R"({"uid":7})", "other-secret"), invalid},
      {"Bearer " + hs(EVP_sha256(), "HS256", R"({"uid":7,"exp":1700000000})"), invalid},  // exp == now
      {"Bearer " + hs(EVP_sha256(), "HS256", R"({"uid":7,"exp":1699999999})"), invalid},
      {"Bearer " + hs(EVP_sha256(), "HS256", R"({"uid":7,"nbf":1700000001})"), invalid},
  };
  for (const auto& c : cases) {
    auto out = serve(c.header);
    EXPECT_EQ(out.status, 401) << c.header;
    EXPECT_EQ(out.body, c.body) << c.header;
    EXPECT_FALSE(seenUser_) << c.header;
  }
}

// A token without exp is accepted, as carol's shows, and all three HMAC digests work when the
// header names the one used.
TEST_F(AuthGuardTest, PassesValidTokensAndStoresTheUser) {
  struct Case {
    std::string token;
    std::optional<uint32_t> user;
    std::string username;
  } cases[] = {
      {*manager_.Generate(7, "alice", "a@example.com"), 7, "alice"},
      {hs(EVP_sha256(), "HS256", R"({"uid":8,"username":"bob","exp":1700000001})"), 8,
       "bob"},  // one second left
      {hs(EVP_sha384(), "HS384", R"({"uid":9,"username":"carol"})"), 9, "carol"},
      {hs(EVP_sha512(), "HS512", R"({"uid":10,"username":"dave","exp":1800000000})"), 10, "dave"},
      // Signed but without a usable uid: the guard passes, UserIDFrom refuses 0.
      {hs(EVP_sha256(), "HS256", R"({"username":"nobody"})"), std::nullopt, "nobody"},
      {hs(EVP_sha256(), "HS256", R"({"uid":"7","username":"text"})"), std::nullopt, "text"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's user, which would otherwise remain if the handler did not run.
    seenUser_.reset();
    auto out = serve("Bearer " + c.token);
    EXPECT_EQ(out.status, 200) << c.token;
    EXPECT_EQ(out.body, c.username);
    EXPECT_EQ(seenUser_, c.user) << c.token;
  }
}

// The stored type counts as well as the value: 5 set as an int is refused, while 5 set as a
// uint32_t under the same key is accepted.
TEST(UserIDFromTest, AcceptsOnlyANonZeroUint32) {
  http::Context ctx;
  EXPECT_FALSE(http::UserIDFrom(ctx));
  ctx.set<int>("userID", 5);
  EXPECT_FALSE(http::UserIDFrom(ctx));
  ctx.set<uint32_t>("userID", 0);
  EXPECT_FALSE(http::UserIDFrom(ctx));
  ctx.set<uint32_t>("userID", 5);
  EXPECT_EQ(http::UserIDFrom(ctx), 5u);
}

}  // namespace
