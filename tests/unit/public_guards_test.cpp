// The client signature and the first-page rule, in the order the public catalogue group runs them.
#include <gtest/gtest.h>

#include <chrono>

#include "http/route_tree.h"
#include "middleware/client_sign.h"
#include "middleware/first_page.h"
#include "pkg/digest/digest.h"
#include "support/request.h"

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Plain seconds, the unit in which the signature timestamps are written.
constexpr int64_t kNow = 1700000000;
const std::string kKey = "client-key";

struct Outcome {
  int status;
  std::string body;
};

// A group like the public one, with a stand-in list route.
class PublicGuardsTest : public ::testing::Test {
 protected:
  // Replaces the engine on every call, so a test can run several configurations in a loop. The
  // guards are listed in the order they run: signature first, then the page rule.
  void build(config::ClientSignConfig cfg) {
    engine_ = std::make_unique<http::Engine>(http::Mode::Test);
    auto clock = [this] { return now_; };
    auto pub = engine_->group(
        "/api/v1/public", {middleware::ClientSign(cfg, clock), middleware::PublicFirstPageAuth(manager_)});
    pub.GET("/brands", {[](http::Context& ctx) { ctx.respond(200, "text/plain", "list"); }});
  }

  // Sends one request through the whole chain. The body is "list" just when both guards let the
  // request reach the route.
  Outcome get(const std::string& target, const Headers& headers = {}) {
    http::Context ctx;
    testing_support::makeRequest(ctx, "GET", target, headers);
    engine_->serve(ctx);
    return {ctx.status(), ctx.responseBody()};
  }

  // Headers of a request signed over method, path and query as given.
  static Headers signedHeaders(const std::string& path, const std::string& query, const std::string& ts,
                               const std::string& nonce = "n-1", const std::string& key = kKey) {
    // Joined by hand instead of through middleware::signingText, so a change to the text that the
    // middleware signs shows up as a refused request.
    std::string text = "GET\n" + path + "\n" + query + "\n" + ts + "\n" + nonce;
    return {{"X-Sign", digest::hmacSha256Hex(key, text)}, {"X-Sign-Ts", ts}, {"X-Sign-Nonce", nonce}};
  }

  // The extra 900 ms show that age is counted in whole seconds: a request stamped 30 s back is
  // really 30.9 s old and still passes, and one stamped 31 s ahead is 30.1 s away and is refused.
  std::chrono::system_clock::time_point now_{std::chrono::seconds(kNow) + 900ms};
  // Runs on the same clock as the signature check, so a token issued in a test is judged at the
  // fixed time and not at the real one. It is declared after now_, which its clock reads.
  jwt::Manager manager_{"jwt-secret", 2h, [this] { return now_; }};
  std::unique_ptr<http::Engine> engine_;
};

TEST(SigningTextTest, JoinsTheFivePartsWithLineFeeds) {
  // The timestamp goes in as sent, with its plus sign and zeros, because the signature covers the
  // text and not the number.
  EXPECT_EQ(middleware::signingText("GET", "/api/v1/public/brands", "page=2&b=1", "+0017", "n"),
            "GET\n/api/v1/public/brands\npage=2&b=1\n+0017\nn");
  // An empty query keeps its place as an empty line, so the parts after it do not move up.
  EXPECT_EQ(middleware::signingText("GET", "/p", "", "1", "x"), "GET\n/p\n\n1\nx");
}

TEST_F(PublicGuardsTest, SignatureMatrix) {
  build({.enabled = true, .secret = kKey, .ttlSeconds = 30});
  const std::string path = "/api/v1/public/brands";
  const std::string ts = std::to_string(kNow);
  auto good = signedHeaders(path, "letter=a&size=5", ts);
  // Relies on signedHeaders putting the signature first in the list.
  auto withSign = [&](std::string sign) {
    Headers h = good;
    h[0].second = std::move(sign);
    return h;
  };
  auto upper = good[0].second;
  // The cast is needed because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string missing = R"({"error":"missing client signature"})";
  const std::string badTs = R"({"error":"invalid signature timestamp"})";
  const std::string expired = R"({"error":"expired signature"})";
  const std::string bad = R"({"error":"bad client signature"})";
  // The rows follow the order of the checks: headers present, timestamp readable, timestamp within
  // the window, signature equal. Rows with a bad timestamp carry a correct signature, so the
  // refusal can come from the timestamp alone. The smallest 64-bit value is readable and must end
  // as expired, although its distance from now does not fit in 64 bits; twenty digits do not fit
  // at all and count as unreadable.
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"signed", path + "?letter=a&size=5", good, 200, "list"},
      {"no headers", path, {}, 401, missing},
      {"no nonce", path, {good[0], good[1]}, 401, missing},
      {"no timestamp", path, {good[0], good[2]}, 401, missing},
      {"empty signature", path, withSign(""), 401, missing},
      {"missing before timestamp", path, {good[0], {"X-Sign-Ts", "soon"}}, 401, missing},
      {"words", path, signedHeaders(path, "", "soon"), 401, badTs},
      {"fraction", path, signedHeaders(path, "", "1700000000.5"), 401, badTs},
      {"blank inside", path, signedHeaders(path, "", "1700000000 "), 401, badTs},
      {"beyond 64 bits", path, signedHeaders(path, "", "99999999999999999999"), 401, badTs},
      {"milliseconds", path, signedHeaders(path, "", "1700000000000"), 401, expired},
      {"far past", path, signedHeaders(path, "", "-9223372036854775808"), 401, expired},
      {"31 s old", path, signedHeaders(path, "", std::to_string(kNow - 31)), 401, expired},
      {"31 s ahead", path, signedHeaders(path, "", std::to_string(kNow + 31)), 401, expired},
      {"30 s old", path, signedHeaders(path, "", std::to_string(kNow - 30)), 200, "list"},
      {"30 s ahead", path, signedHeaders(path, "", std::to_string(kNow + 30)), 200, "list"},
      {"plus and zeros", path, signedHeaders(path, "", "+0" + ts), 200, "list"},
      {"upper-case hex", path + "?letter=a&size=5", withSign(upper), 401, bad},
      {"query reordered", path + "?size=5&letter=a", good, 401, bad},
      {"other key", path, signedHeaders(path, "", ts, "n-1", "other"), 401, bad},
      {"signed text differs in nonce", path, {good[0], good[1], {"X-Sign-Nonce", "n-2"}}, 401, bad},
      // The signature is checked first, so a page beyond the first still needs it.
      {"page 2 unsigned", path + "?page=2", {}, 401, missing},
      {"page 2 signed, no token", path + "?page=2", signedHeaders(path, "page=2", ts), 401,
       R"({"error":"missing token"})"},
  };
  for (const auto& c : cases) {
    auto out = get(c.target, c.headers);
    EXPECT_EQ(out.status, c.status) << c.name;
    // The refusals share status 401, so the body is what tells which check stopped the request.
    EXPECT_EQ(out.body, c.body) << c.name;
  }
  // No record of nonces: the same signed request passes again.
  EXPECT_EQ(get(path + "?letter=a&size=5", good).status, 200);
}

TEST_F(PublicGuardsTest, SignatureOffUnlessEnabledWithASecret) {
  // Either half missing turns the check off: an empty secret lets unsigned requests through even
  // with enabled set.
  for (config::ClientSignConfig cfg :
       {config::ClientSignConfig{.enabled = false, .secret = kKey, .ttlSeconds = 30},
        config::ClientSignConfig{.enabled = true, .secret = "", .ttlSeconds = 30}}) {
    build(cfg);
    EXPECT_EQ(get("/api/v1/public/brands").status, 200);
  }
}

TEST_F(PublicGuardsTest, WindowBelowOneSecondIsThirtySeconds) {
  // Zero and a negative value both fall back to 30 s, shown by the last second that passes and the
  // first that does not.
  for (int64_t ttl : {0, -5}) {
    build({.enabled = true, .secret = kKey, .ttlSeconds = ttl});
    const std::string path = "/api/v1/public/brands";
    EXPECT_EQ(get(path, signedHeaders(path, "", std::to_string(kNow - 30))).status, 200) << ttl;
    EXPECT_EQ(get(path, signedHeaders(path, "", std::to_string(kNow - 31))).status, 401) << ttl;
  }
}

TEST_F(PublicGuardsTest, FirstPageIsOpenLaterPagesNeedAToken) {
  // The default configuration lets unsigned requests through, so the page rule alone decides here.
  build({});
  const std::string token = *manager_.Generate(3, "u", "u@example.com");
  const Headers bearer{{"Authorization", "Bearer " + token}};
  // Whatever does not read as a whole number above 1 counts as the first page: "2x" is not taken
  // for 2, and -3 is open as well. Where a value is repeated, "page=2&page=1" needs a token
  // because the first one decides. The largest 64-bit page is still a valid number and passes with
  // a token.
  struct Case {
    std::string query;
    Headers headers;
    int status;
  } cases[] = {
      {"", {}, 200},
      {"?page=1", {}, 200},
      {"?page=0", {}, 200},
      {"?page=-3", {}, 200},
      {"?page=abc", {}, 200},
      {"?page=2x", {}, 200},
      {"?page=1", {{"Authorization", "Bearer broken"}}, 200},  // not verified on the first page
      {"?page=2", {}, 401},
      {"?page=%202%20", {}, 401},   // blanks around the number are trimmed, as the list handlers do
      {"?page=2&page=1", {}, 401},  // the first value counts
      {"?page=2", {{"Authorization", "Bearer broken"}}, 401},
      {"?page=2", bearer, 200},
      {"?page=9223372036854775807", bearer, 200},
  };
  for (const auto& c : cases) {
    auto out = get("/api/v1/public/brands" + c.query, c.headers);
    EXPECT_EQ(out.status, c.status) << c.query;
  }
  EXPECT_EQ(get("/api/v1/public/brands?page=2").body, R"({"error":"missing token"})");
}

}  // namespace
