// The client signature and the first-page rule in front of the real catalogue lists.
#include <gtest/gtest.h>

#include <ctime>

#include "middleware/client_sign.h"
#include "pkg/digest/digest.h"
#include "support/app_fixture.h"
#include "support/catalogue_client.h"

namespace {

using namespace testing_support;

// The suite puts this key in the server's config and signedHeaders signs with it; if the two
// differed, the 200 answers below would become refusals.
constexpr const char* kSecret = "client-sign-secret";

class PublicGuardsTest : public AppSuite {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testConfig();
    cfg.clientSign.enabled = true;
    cfg.clientSign.secret = kSecret;
    startApp(cfg);
  }

  // The query is the raw text after '?', without the mark, and "" when there is none. The nonce is
  // fixed, so equal path, query and ts give equal headers.
  static std::vector<std::pair<std::string, std::string>> signedHeaders(const std::string& path, const std::string& query,
                                                                         int64_t ts) {
    std::string tsText = std::to_string(ts);
    std::string text = middleware::signingText("GET", path, query, tsText, "nonce-1");
    return {{"X-Sign", digest::hmacSha256Hex(kSecret, text)}, {"X-Sign-Ts", tsText}, {"X-Sign-Nonce", "nonce-1"}};
  }
};

TEST_F(PublicGuardsTest, EveryListNeedsASignatureThenATokenAfterTheFirstPage) {
  HttpClient client(app_->publicPort());
  const int64_t now = std::time(nullptr);
  for (std::string path : {"/api/v1/public/runway-looks", "/api/v1/public/brands", "/api/v1/public/street-snaps"}) {
    // Being signed in does not stand in for the signature: the signature's own refusal is what
    // comes back.
    auto unsignedList = client.get(path, {signedIn()});
    EXPECT_EQ(unsignedList.status, 401) << path;
    EXPECT_EQ(unsignedList.body, R"({"error":"missing client signature"})") << path;

    auto first = client.get(path, signedHeaders(path, "", now));
    EXPECT_EQ(first.status, 200) << path << " " << first.body;

    // The message is now about the token, so the signature passed and it is page 2 that asks for
    // more.
    auto second = client.get(path + "?page=2", signedHeaders(path, "page=2", now));
    EXPECT_EQ(second.status, 401) << path;
    EXPECT_EQ(second.body, R"({"error":"missing token"})") << path;

    auto headers = signedHeaders(path, "page=2", now);
    headers.push_back(signedIn());
    EXPECT_EQ(client.get(path + "?page=2", headers).status, 200) << path;

    // The digest matches its own hour-old timestamp, which leaves only the age to refuse.
    auto stale = client.get(path, signedHeaders(path, "", now - 3600));
    EXPECT_EQ(stale.body, R"({"error":"expired signature"})") << path;
  }
  // The details and the health route sit outside the group.
  EXPECT_EQ(client.get("/api/v1/health").status, 200);
  // An unsigned request gets 404 and not 401, so the signature guard did not answer it.
  EXPECT_EQ(client.get("/api/v1/public/runway-looks/r00000001").status, 404);
}

}  // namespace
