// Conditional GET over HTTP: entity tags, 304 answers, and the caching headers of each kind of route.
#include <gtest/gtest.h>

#include <set>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"

namespace {

using namespace testing_support;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers with a body of their own, one of each route kind.
std::vector<std::string> catalogueTargets() {
  // The six targets must give six different bodies. EveryAnswerHasAStableTagOfItsOwn compares the
  // number of distinct tags with the length of this list, so two targets with the same answer
  // would make it fail.
  return {"/api/v1/public/runway-looks?locale=cn",
          "/api/v1/public/runway-looks?locale=en",
          "/api/v1/public/brands",
          "/api/v1/public/street-snaps",
          "/api/v1/public/runway-looks/" + lookUID(102),
          "/api/v1/public/street-snaps/" + snapUID(501)};
}

class ConditionalGetTest : public CatalogueSuite {};

TEST_F(ConditionalGetTest, EveryAnswerHasAStableTagOfItsOwn) {
  std::set<std::string> tags;
  for (const std::string& target : catalogueTargets()) {
    auto first = get(target);
    ASSERT_EQ(first.status, 200) << target;
    const std::string tag = first.header("ETag");
    // The size is tested first, so that front() and back() are not called on an empty string.
    // Being above 2, it also rules out a bare pair of quotes with nothing between them.
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << target << ": " << tag;
    auto again = get(target);
    EXPECT_EQ(again.header("ETag"), tag) << target;
    EXPECT_EQ(again.body, first.body) << target;
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), catalogueTargets().size()) << "two different answers share a tag";
}

TEST_F(ConditionalGetTest, AMatchingTagGivesA304WithoutBody) {
  const std::string target = "/api/v1/public/runway-looks/" + lookUID(102);
  auto full = get(target);
  const std::string tag = full.header("ETag");
  ASSERT_FALSE(tag.empty());

  // Four ways to match: the tag itself, the tag as second entry of a list, the wildcard, and its
  // weak form. The last one counts because If-None-Match compares tags without regard to the W/
  // prefix.
  for (const std::string& ifNoneMatch : {tag, "\"other\", " + tag, std::string("*"), "W/" + tag}) {
    auto r = get(target, {{"If-None-Match", ifNoneMatch}});
    EXPECT_EQ(r.status, 304) << ifNoneMatch;
    EXPECT_EQ(r.body, "") << ifNoneMatch;
    EXPECT_EQ(r.header("Content-Length"), "") << ifNoneMatch;
    EXPECT_EQ(r.header("ETag"), tag) << ifNoneMatch;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << ifNoneMatch;
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding, Accept-Language") << ifNoneMatch;
  }
  // Near misses that must give the full answer: a foreign tag, the tag short of its last character
  // inside the quotes ("abc" becomes "ab"), and the tag without its opening quote (abc").
  for (const std::string& ifNoneMatch :
       {std::string("\"other\""), tag.substr(0, tag.size() - 2) + "\"", tag.substr(1)}) {
    auto r = get(target, {{"If-None-Match", ifNoneMatch}});
    EXPECT_EQ(r.status, 200) << ifNoneMatch;
    EXPECT_EQ(r.body, full.body) << ifNoneMatch;
  }
  // The tag of one locale does not revalidate the other.
  EXPECT_EQ(get(target + "?locale=cn", {{"If-None-Match", tag}}).status, 200);
}

TEST_F(ConditionalGetTest, ErrorsAreUntouched) {
  for (auto [target, headers] :
       std::vector<std::pair<std::string, Headers>>{{"/api/v1/public/runway-looks?page=2", {}},
                                                    {"/api/v1/public/street-snaps/" + snapUID(999), {}},
                                                    {"/api/v1/auth/me", {}}}) {
    auto r = get(target, headers);
    EXPECT_GE(r.status, 400) << target;
    EXPECT_EQ(r.header("ETag"), "") << target;
    EXPECT_EQ(r.header("Cache-Control"), "") << target;
    // The wildcard matches whatever exists, so a tag check made before looking at the status would
    // turn these errors into 304.
    EXPECT_EQ(get(target, {{"If-None-Match", "*"}}).status, r.status) << target;
  }
}

// One request and the headers its answer must carry. A row that leaves out tagged expects an ETag.
struct RouteKind {
  std::string target;
  Headers headers;
  std::string cacheControl;
  std::string vary;
  bool tagged = true;
};

// Takes the client as a parameter because the feed listens on a port of its own. A failed ASSERT
// leaves this helper alone: the remaining rows are skipped, while the calling test goes on.
void expectHeaders(HttpClient& client, const std::vector<RouteKind>& kinds) {
  for (const RouteKind& k : kinds) {
    auto r = client.get(k.target, k.headers);
    ASSERT_EQ(r.status, 200) << k.target;
    EXPECT_EQ(r.header("Cache-Control"), k.cacheControl) << k.target;
    EXPECT_EQ(r.header("Vary"), k.vary) << k.target;
    EXPECT_EQ(!r.header("ETag").empty(), k.tagged) << k.target;
  }
}

// Signing in changes two things: Cache-Control becomes private and Vary gains Authorization. The
// favorites answer is no-store and therefore the one row here without a tag.
TEST_F(ConditionalGetTest, HeadersPerRouteKind) {
  expectHeaders(
      *client_,
      {
          {"/api/v1/public/runway-looks", {}, "no-cache", "Accept-Encoding, Accept-Language"},
          {"/api/v1/public/brands?page=2",
           {signedIn()},
           "private, no-cache",
           "Accept-Encoding, Accept-Language, Authorization"},
          {"/api/v1/public/runway-looks/" + lookUID(102), {}, "no-cache", "Accept-Encoding, Accept-Language"},
          {"/api/v1/public/street-snaps/" + snapUID(501), {}, "no-cache", "Accept-Encoding"},
          {"/api/v1/auth/favorites",
           {signedIn()},
           "private, no-store",
           "Accept-Encoding, Authorization",
           false},
      });
  HttpClient feed(app_->feedPort());
  expectHeaders(feed, {{"/api/v1/ssg/brands/hot", {}, "no-cache", "Accept-Encoding, Accept-Language"},
                       {"/api/v1/ssg/street-snaps/popular", {}, "no-cache", "Accept-Encoding"}});
}

// With the catalogue cache and a max age: a hit serves the tag kept with the answer.
class CachedConditionalGetTest : public CatalogueSuite {
 protected:
  // Replaces the suite setup of the base class, so that the settings are in place before the
  // application starts. The TTL is 3600 * 1000 ms, one hour, far longer than the tests need
  // between two requests.
  static void SetUpTestSuite() {
    config::Config cfg = testConfig();
    cfg.cache.catalogueTtlMs = 3600 * 1000;
    cfg.cache.httpMaxAge = 60;
    startApp(cfg);
  }
};

TEST_F(CachedConditionalGetTest, AHitKeepsTheTagAndRevalidates) {
  for (const std::string& target : catalogueTargets()) {
    auto miss = get(target);
    ASSERT_EQ(miss.status, 200) << target;
    auto hit = get(target);
    EXPECT_EQ(hit.header("ETag"), miss.header("ETag")) << target;
    EXPECT_EQ(hit.body, miss.body) << target;
    EXPECT_EQ(get(target, {{"If-None-Match", miss.header("ETag")}}).status, 304) << target;
  }
}

// The max age of 60 is the same for both kinds of caller. Signing in changes public to private,
// which keeps the answer out of shared caches.
TEST_F(CachedConditionalGetTest, AMaxAgeIsPublicOnlyForAnswersOfEverybody) {
  expectHeaders(
      *client_,
      {{"/api/v1/public/street-snaps?page=1", {}, "public, max-age=60", "Accept-Encoding, Accept-Language"},
       {"/api/v1/public/street-snaps?page=3",
        {signedIn()},
        "private, max-age=60",
        "Accept-Encoding, Accept-Language, Authorization"},
       {"/api/v1/public/street-snaps/" + snapUID(501), {}, "public, max-age=60", "Accept-Encoding"}});
}

}  // namespace
