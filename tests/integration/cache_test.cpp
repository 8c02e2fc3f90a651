// The catalogue cache over HTTP: what it keeps, under which key, and what still runs on every request.
#include <gtest/gtest.h>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"

namespace {

using namespace testing_support;

class CatalogueCacheTest : public CatalogueSuite {
 protected:
  static void SetUpTestSuite() {
    config::Config cfg = testConfig();
    cfg.cache.catalogueTtlMs = 3600 * 1000;  // nothing expires during a test
    startApp(cfg);
  }

  // The answer and the number of SELECT statements the server ran for it.
  std::pair<HttpResponse, int64_t> counted(const std::string& target,
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    const int64_t before = selectsRun(*db_);
    HttpResponse r = get(target, std::move(headers));
    return {r, selectsRun(*db_) - before};
  }
  void exec(const std::string& sql) {
    call::Context bg;
    ASSERT_TRUE(db_->exec(bg, sql)) << sql;
  }
};

// Each test uses targets of its own: answers kept by one test stay for the next.

TEST_F(CatalogueCacheTest, TheKeyIsTheNormalisedQueryAndTheLocale) {
  const std::string alpha = "/api/v1/public/runway-looks?brand_id=" + brandUID(1);
  auto [first, statements] = counted(alpha + "&locale=cn");
  EXPECT_EQ(statements, 3);
  // A change made elsewhere shows only after the time-to-live: the kept answer is served as it was.
  exec("UPDATE brand_runway SET title_cn = '改过' WHERE id = 101");

  // The same query written differently: default page, the locale in capitals, blanks around the id.
  for (std::string same : {alpha + "&locale=CN&page=1", alpha + "&page=0&locale=cn",
                           "/api/v1/public/runway-looks?locale=cn&brand_id=%20" + brandUID(1)}) {
    auto [r, n] = counted(same);
    EXPECT_EQ(n, 0) << same;
    EXPECT_EQ(r.body, first.body) << same;
  }
  // The locale and the filters are part of the key.
  for (std::string other : {alpha + "&locale=en", alpha + "&locale=cn&year=2024", alpha + "&locale=cn&sort=year_asc"}) {
    auto [r, n] = counted(other);
    EXPECT_EQ(r.status, 200) << other;
    EXPECT_GT(n, 0) << other;
  }
  EXPECT_NE(get(alpha + "&locale=cn&sort=year_asc").body.find("改过"), std::string::npos);
  EXPECT_NE(counted(alpha + "&locale=en").first.body, first.body);

  // Details are keyed by the row the id names and the locale: any type letter names the same look.
  const std::string look = lookUID(102);
  EXPECT_EQ(counted("/api/v1/public/runway-looks/" + look).second, 2);
  EXPECT_EQ(counted("/api/v1/public/runway-looks/s" + look.substr(1)).second, 0);
  EXPECT_EQ(counted("/api/v1/public/runway-looks/" + look + "?locale=cn").second, 2);
}

TEST_F(CatalogueCacheTest, GuardsRunOnEveryRequest) {
  const std::string page2 = "/api/v1/public/runway-looks?page=2&brand_id=" + brandUID(2);
  ASSERT_EQ(get(page2, {signedIn()}).status, 200);
  EXPECT_EQ(counted(page2, {signedIn()}).second, 0);
  // The kept answer is not handed to a request that its guard refuses.
  auto refused = get(page2);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"missing token"})");
}

TEST_F(CatalogueCacheTest, KeepsNoErrorsOrMisses) {
  const std::string detail = "/api/v1/public/street-snaps/" + snapUID(506);
  EXPECT_EQ(get(detail).status, 404);
  exec("INSERT INTO street_snap (id, title, year, city, cover, image_count, is_deleted) "
       "VALUES (506, 'New', 2024, 'Paris', 's506.jpg', 1, 0)");
  auto found = get(detail);
  EXPECT_EQ(found.status, 200) << "a 404 answer was kept";
  EXPECT_NE(found.body.find("\"New\""), std::string::npos);

  // An id that names no row never reaches the cache.
  EXPECT_EQ(get("/api/v1/public/street-snaps/x").status, 404);
}

TEST_F(CatalogueCacheTest, FeedRoutesAreKeptToo) {
  HttpClient feed(app_->feedPort());
  auto first = feed.get("/api/v1/ssg/street-snaps/popular", {});
  ASSERT_EQ(first.status, 200);
  const int64_t before = selectsRun(*db_);
  EXPECT_EQ(feed.get("/api/v1/ssg/street-snaps/popular", {}).body, first.body);
  EXPECT_EQ(feed.get("/api/v1/ssg/street-snaps/popular?locale=cn", {}).body, first.body);
  EXPECT_EQ(selectsRun(*db_) - before, 0);
}

}  // namespace
