// Gzip over HTTP on the fixture catalogue: which answers are compressed, that the compressed bytes
// are the plain answer, revalidation of each coding, and the cache's compressed copy.
#include <gtest/gtest.h>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"
#include "support/gunzip.h"

namespace {

using namespace testing_support;

const std::pair<std::string, std::string> kGzip = {"Accept-Encoding", "gzip, deflate, br"};

// Answers of 1 KiB or more once addRows has run: runway list page 1, brand list, a runway detail.
std::vector<std::string> largeTargets() {
  return {"/api/v1/public/runway-looks", "/api/v1/public/brands",
          "/api/v1/public/runway-looks/" + lookUID(101)};
}

// The fixture's brand list and details are small: thirty more brands with a look each, and twenty more
// images of look 101.
void addRows(database::Db& db) {
  std::string brands = "INSERT INTO brand (id, name_en, name_cn, is_deleted) VALUES ";
  std::string looks =
      "INSERT INTO brand_runway (id, brand_id, year, season_code, collection_type, season, image_count, "
      "cover, "
      "title_en, title_cn, is_deleted) VALUES ";
  std::string images =
      "INSERT INTO brand_runway_images (id, runway_id, brand_id, sort_order, image, name, is_deleted) "
      "VALUES ";
  for (int i = 0; i < 30; ++i) {
    brands += fmt::format("{}({}, 'Extra {}', '', 0)", i ? ", " : "", 2001 + i, i);
    // Image counts of their own: the feed ranks brands by them, and ties have no set order.
    looks += fmt::format("{}({}, {}, 2010, 'SS', 'RTW', 'Spring', {}, 'e{}.jpg', 'Extra SS10', '', 0)",
                         i ? ", " : "", 3001 + i, 2001 + i, 31 + i, i);
  }
  for (int i = 0; i < 20; ++i)
    images += fmt::format("{}({}, 101, 1, {}, 'extra{}.jpg', 'extra {}', 0)", i ? ", " : "", 1101 + i, 10 + i,
                          i, i);
  call::Context bg;
  for (const std::string& sql : {brands, looks, images})
    if (auto r = db.exec(bg, sql); !r) throw std::runtime_error(r.error().message);
}

class CompressionTest : public CatalogueSuite {
 protected:
  void SetUp() override {
    CatalogueSuite::SetUp();
    if (!IsSkipped()) addRows(*db_);
  }
};

TEST_F(CompressionTest, LargeAnswersGoCompressedToClientsThatAsk) {
  for (const std::string& target : largeTargets()) {
    auto plain = get(target);
    ASSERT_EQ(plain.status, 200) << target;
    ASSERT_GE(plain.body.size(), 1024u) << target;
    EXPECT_EQ(plain.header("Content-Encoding"), "") << target;
    EXPECT_EQ(plain.header("Vary").find("Accept-Encoding"), 0u) << target << ": " << plain.header("Vary");

    auto packed = get(target, {kGzip});
    ASSERT_EQ(packed.status, 200) << target;
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip") << target;
    EXPECT_EQ(gunzip(packed.body), plain.body) << target;
    EXPECT_LT(packed.body.size(), plain.body.size() / 2) << target;
    EXPECT_EQ(packed.header("Vary"), plain.header("Vary")) << target;
    EXPECT_EQ(packed.header("Content-Type"), plain.header("Content-Type")) << target;
    EXPECT_NE(packed.header("ETag"), plain.header("ETag")) << target << ": one tag for two codings";

    // Refused, or not asked for in any form we take: the plain bytes and tag.
    for (std::string refusal : {"gzip;q=0", "*;q=0", "br", "identity", ""}) {
      auto r = get(target, {{"Accept-Encoding", refusal}});
      EXPECT_EQ(r.header("Content-Encoding"), "") << target << " " << refusal;
      EXPECT_EQ(r.body, plain.body) << target << " " << refusal;
      EXPECT_EQ(r.header("ETag"), plain.header("ETag")) << target << " " << refusal;
    }
  }
}

TEST_F(CompressionTest, SmallAnswersAndErrorsGoAsTheyAre) {
  for (const std::string& target :
       {"/api/v1/public/street-snaps/" + snapUID(505), "/api/v1/public/street-snaps/" + snapUID(999),
        std::string("/api/v1/public/runway-looks?page=2")}) {
    auto plain = get(target);
    auto asked = get(target, {kGzip});
    EXPECT_LT(plain.body.size(), 1024u) << target;
    EXPECT_EQ(asked.status, plain.status) << target;
    EXPECT_EQ(asked.header("Content-Encoding"), "") << target;
    EXPECT_EQ(asked.body, plain.body) << target;
    // Vary names Accept-Encoding on the answers that could have been compressed: the 200s.
    EXPECT_EQ(asked.header("Vary").find("Accept-Encoding") != std::string::npos, plain.status == 200)
        << target;
  }
}

TEST_F(CompressionTest, EachCodingRevalidatesWithItsOwnTag) {
  const std::string target = "/api/v1/public/runway-looks/" + lookUID(101);
  const auto plain = get(target);
  const auto packed = get(target, {kGzip});
  const std::string plainTag = plain.header("ETag"), gzipTag = packed.header("ETag");
  ASSERT_EQ(packed.header("Content-Encoding"), "gzip");

  for (const std::string& ifNoneMatch : {gzipTag, "W/" + gzipTag, plainTag + ", " + gzipTag}) {
    auto r = get(target, {kGzip, {"If-None-Match", ifNoneMatch}});
    EXPECT_EQ(r.status, 304) << ifNoneMatch;
    EXPECT_EQ(r.body, "") << ifNoneMatch;
    EXPECT_EQ(r.header("ETag"), gzipTag) << ifNoneMatch;
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding, Accept-Language") << ifNoneMatch;
    EXPECT_EQ(r.header("Content-Encoding"), "") << ifNoneMatch;
  }
  // The tag of the other coding does not spare the body: the client does not hold these bytes.
  auto plainTagAskingGzip = get(target, {kGzip, {"If-None-Match", plainTag}});
  EXPECT_EQ(plainTagAskingGzip.status, 200);
  EXPECT_EQ(plainTagAskingGzip.body, packed.body);
  auto gzipTagAskingPlain = get(target, {{"If-None-Match", gzipTag}});
  EXPECT_EQ(gzipTagAskingPlain.status, 200);
  EXPECT_EQ(gzipTagAskingPlain.body, plain.body);
  EXPECT_EQ(get(target, {{"If-None-Match", plainTag}}).status, 304);
}

TEST_F(CompressionTest, FeedAndAccountAnswersNameTheCoding) {
  HttpClient feed(app_->feedPort());
  for (std::string target : {"/api/v1/ssg/brands/hot", "/api/v1/ssg/index/runway"}) {
    auto plain = feed.get(target, {});
    auto asked = feed.get(target, {kGzip});
    ASSERT_EQ(asked.status, 200) << target;
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding, Accept-Language") << target;
    EXPECT_EQ(asked.header("Content-Encoding"), "gzip") << target;
    EXPECT_EQ(gunzip(asked.body), plain.body) << target;
  }
  EXPECT_EQ(get("/api/v1/auth/favorites", {signedIn(), kGzip}).header("Vary"),
            "Accept-Encoding, Authorization");
}

// With the catalogue cache: the compressed copy is made at fill and served from the entry.
class CachedCompressionTest : public CompressionTest {
 protected:
  static void SetUpTestSuite() {
    config::Config cfg = testConfig();
    cfg.cache.catalogueTtlMs = 3600 * 1000;
    startApp(cfg);
  }
};

TEST_F(CachedCompressionTest, AHitServesTheKeptCompressedBytes) {
  for (const std::string& target : largeTargets()) {
    auto miss = get(target, {kGzip});
    ASSERT_EQ(miss.header("Content-Encoding"), "gzip") << target;
    const int64_t before = selectsRun(*db_);
    auto hit = get(target, {kGzip});
    auto plain = get(target);
    EXPECT_EQ(selectsRun(*db_) - before, 0) << target;
    EXPECT_EQ(hit.header("Content-Encoding"), "gzip") << target;
    EXPECT_EQ(hit.body, miss.body) << target;
    EXPECT_EQ(hit.header("ETag"), miss.header("ETag")) << target;
    EXPECT_NE(hit.header("ETag"), plain.header("ETag")) << target << ": one tag for two codings";
    EXPECT_EQ(gunzip(hit.body), plain.body) << target;
    EXPECT_EQ(plain.header("Content-Encoding"), "") << target;
    EXPECT_EQ(get(target, {kGzip, {"If-None-Match", miss.header("ETag")}}).status, 304) << target;
  }
}

}  // namespace
