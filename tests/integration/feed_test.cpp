// The build feed over HTTP: its token check, its three lists on the fixture catalogue, its log line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"
#include "support/process.h"

namespace {

using namespace testing_support;

// Runs two applications on one test database, one whose feed demands a token and one whose feed is
// open, and reads the feed port of each. The token tests use the guarded one; the content tests
// use the open one, so they can compare whole bodies without credentials. Some tests change the
// catalogue by SQL while the applications run and expect the next answer to follow. The last test
// instead starts the server binary as a separate process, since it needs that process's standard
// output to see how requests are logged.
constexpr char kToken[] = "s3cret-feed";
constexpr char kUnauthorized[] = R"({"error":"invalid or missing ssg token"})";

// The suite's application (app_) guards its feed with the token; a second one (open_) leaves it open.
class FeedTest : public CatalogueSuite {
 protected:
  // Hides the base class's version, so it has to start the suite's application itself. The token
  // is put into the configuration before startApp; the second application uses the test
  // configuration unchanged and is created only when there is a database.
  static void SetUpTestSuite() {
    auto guarded = testConfig();
    guarded.server.ssgToken = kToken;
    startApp(guarded);
    if (haveTestDatabase()) open_ = new RunningApp(testConfig());
  }
  static void TearDownTestSuite() {
    // Without a database open_ is still null, and deleting null does nothing. The second
    // application is gone before the base class tears down its own.
    delete open_;
    open_ = nullptr;
    CatalogueSuite::TearDownTestSuite();
  }

  static HttpResponse feed(RunningApp* app, const std::string& target,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Each call makes its own client, so no request depends on a connection left by an earlier
    // one. The feed listens on a port of its own, apart from the public one.
    HttpClient client(app->feedPort());
    return client.get(target, headers);
  }

  inline static RunningApp* open_ = nullptr;
};

// A non-empty token parameter decides alone; the header counts only when the parameter is absent
// or empty. That is why a wrong parameter with the right header is refused, while an empty
// parameter with the right header passes. The comparison is of the full value after
// percent-decoding, so neither a prefix nor a longer text will do.
TEST_F(FeedTest, TokenMatrix) {
  const std::string path = "/api/v1/ssg/street-snaps/popular";
  struct Case {
    std::string query;
    std::string header;  // X-SSG-Token, when not empty
    int status;
  } cases[] = {
      {"", "", 401},
      {"?token=" + std::string(kToken), "", 200},
      {"", kToken, 200},
      {"?token=", kToken, 200},                          // an empty parameter defers to the header
      {"?token=wrong", kToken, 401},                     // the header is read only without a parameter
      {"?token=" + std::string(kToken, 5), "", 401},     // a prefix
      {"?token=" + std::string(kToken) + "x", "", 401},  // longer
      {"", "wrong", 401},
      {"?token=s3cret%2Dfeed", "", 200},  // percent-decoded like any parameter
      {"?locale=cn&token=" + std::string(kToken), "", 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty string in the table means that the header is not sent, which differs from sending
    // it empty.
    if (!c.header.empty()) headers.emplace_back("X-SSG-Token", c.header);
    auto r = feed(app_, path + c.query, headers);
    EXPECT_EQ(r.status, c.status) << c.query << " / " << c.header;
    // A missing token and a wrong one get the same body, so the answer does not tell which it was.
    if (c.status == 401) {
      EXPECT_EQ(r.body, kUnauthorized) << c.query;
    }
  }
  // The check runs before routing: unknown paths answer 401 without the token, 404 with it.
  EXPECT_EQ(feed(app_, "/api/v1/ssg/nope").status, 401);
  auto missing = feed(app_, "/api/v1/ssg/nope?token=" + std::string(kToken));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "");  // no CORS on the feed

  // With no token configured the check is off, and even an arbitrary value is accepted.
  for (std::string route : {"/brands/hot", "/index/runway", "/street-snaps/popular"})
    EXPECT_EQ(feed(open_, "/api/v1/ssg" + route + "?token=anything").status, 200) << route;
}

// The name is the English one and falls back to the Chinese where English is empty, as for 无名. In
// the expected text a doubled brace is fmt's way to write one brace, and each {} takes the next
// uid.
TEST_F(FeedTest, HotBrands) {
  auto r = feed(open_, "/api/v1/ssg/brands/hot");
  EXPECT_EQ(r.status, 200);
  // By total images: Alpha, (the deleted brand 7 drops out), beta, 9Nine, 无名, Sigma.
  EXPECT_EQ(r.body,
            fmt::format(R"({{"data":[{{"id":"{}","name":"Alpha","name_en":"Alpha","name_cn":"阿尔法"}},)"
                        R"({{"id":"{}","name":"beta","name_en":"beta","name_cn":""}},)"
                        R"({{"id":"{}","name":"9Nine","name_en":"9Nine","name_cn":"九"}},)"
                        R"({{"id":"{}","name":"无名","name_en":"","name_cn":"无名"}},)"
                        R"({{"id":"{}","name":"Sigma","name_en":"Sigma","name_cn":"西格玛"}}]}})",
                        brandUID(1), brandUID(2), brandUID(3), brandUID(4), brandUID(10)));
  // With locale cn the preference turns round: Alpha shows its Chinese name, while beta has none
  // and keeps the English one.
  auto cn = boost::json::parse(feed(open_, "/api/v1/ssg/brands/hot?locale=cn").body).at("data").as_array();
  // Fatal, because the indexing below does not check the size.
  ASSERT_EQ(cn.size(), 5u);
  EXPECT_EQ(cn[0].at("name").as_string(), "阿尔法");
  EXPECT_EQ(cn[1].at("name").as_string(), "beta");
}

// The brands come in the order of the hot list, except that the deleted one stays in second place.
// Each entry pairs a brand with the one look that stands for it.
TEST_F(FeedTest, RunwayIndex) {
  auto r = feed(open_, "/api/v1/ssg/index/runway");
  EXPECT_EQ(r.status, 200);
  // Each brand's latest look: Alpha's is 104 (2024 FW, the higher id of two), the deleted brand keeps
  // its place with an empty name, beta's title falls back to Chinese.
  EXPECT_EQ(
      r.body,
      fmt::format(
          R"({{"data":{{"hotBrand":[)"
          R"({{"id":"{}","article_id":"{}","brand":"Alpha","cover":"c104.jpg","title":"Alpha Couture FW24"}},)"
          R"({{"id":"{}","article_id":"{}","brand":"","cover":"c701.jpg","title":"Gone FW20"}},)"
          R"({{"id":"{}","article_id":"{}","brand":"beta","cover":"c226.jpg","title":"乙"}},)"
          R"({{"id":"{}","article_id":"{}","brand":"9Nine","cover":"c301.jpg","title":"Nine FW22"}},)"
          R"({{"id":"{}","article_id":"{}","brand":"无名","cover":"c401.jpg","title":"Nameless SS21"}},)"
          R"({{"id":"{}","article_id":"{}","brand":"Sigma","cover":"c1001.jpg","title":"Sigma SS18"}}]}}}})",
          brandUID(1), brandUID(104), brandUID(7), brandUID(701), brandUID(2), brandUID(226), brandUID(3),
          brandUID(301), brandUID(4), brandUID(401), brandUID(10), brandUID(1001)));

  auto cn = boost::json::parse(feed(open_, "/api/v1/ssg/index/runway?locale=cn").body)
                .at("data")
                .at("hotBrand")
                .as_array();
  EXPECT_EQ(cn[0].at("brand").as_string(), "Alpha");  // English first, whatever the locale
  // Index 4 is 无名, since the deleted brand takes index 1. The title follows the locale here,
  // although the brand name above does not.
  EXPECT_EQ(cn[4].at("title").as_string(), "无名 21 春夏");

  // The untyped article_id opens the same look on the public server.
  HttpClient pub(open_->publicPort());
  // The feed's article_id is built like a brand uid from the number 104, and the public route
  // accepts it; the answer carries the look's own typed uid.
  auto look = pub.get("/api/v1/public/runway-looks/" + brandUID(104));
  EXPECT_EQ(look.status, 200);
  EXPECT_EQ(boost::json::parse(look.body).at("data").at("id").as_string(), lookUID(104));
}

TEST_F(FeedTest, LatestLookWithinAYear) {
  // 2024 SS, 2024 FW and 2023 FW: the 2024 FW look; codes rank by their prefix here.
  ASSERT_TRUE(
      db_->exec(call::Context(),
                "UPDATE brand_runway SET is_deleted = 1 WHERE brand_id = 1 AND id NOT IN (101, 102, 103)"));
  // The changed code must still count as autumn 2024. Of the three looks left to Alpha, 102 then
  // wins by year and season although 103 has the higher id, so choosing by id alone would fail.
  ASSERT_TRUE(db_->exec(call::Context(), "UPDATE brand_runway SET season_code = 'FW24' WHERE id = 102"));
  auto index = boost::json::parse(feed(open_, "/api/v1/ssg/index/runway").body).at("data").at("hotBrand");
  // Stays empty if Alpha is not in the index, and the comparison below then fails.
  std::string latest;
  for (const auto& entry : index.as_array())
    if (entry.at("id").as_string() == brandUID(1)) latest = entry.at("article_id").as_string();
  EXPECT_EQ(latest, brandUID(102));
}

// Sorted by image count, and on a tie the higher id comes first: 502 stands before 501, both with
// 20 images. The images member is present but null, as the list carries only the cover.
TEST_F(FeedTest, PopularStreetSnaps) {
  auto r = feed(open_, "/api/v1/ssg/street-snaps/popular?locale=cn");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      fmt::format(
          R"({{"data":[{{"id":"{}","title":"Paris B","cover":"s502.jpg","image_count":20,"images":null}},)"
          R"({{"id":"{}","title":"Paris A","cover":"s501.jpg","image_count":20,"images":null}},)"
          R"({{"id":"{}","title":"Tokyo \u003cnight\u003e","cover":"s503.jpg","image_count":5,"images":null}},)"
          R"({{"id":"{}","title":"Milan","cover":"s505.jpg","image_count":1,"images":null}}]}})",
          snapUID(502), snapUID(501), snapUID(503), snapUID(505)));
}

TEST_F(FeedTest, EmptyCatalogue) {
  // The brands themselves stay. The hot list is still empty afterwards, because it ranks brands by
  // the images of their looks.
  for (std::string table : {"brand_runway", "street_snap"})
    ASSERT_TRUE(db_->exec(call::Context(), "DELETE FROM " + table));
  // Empty lists must be written as [] and not as null.
  EXPECT_EQ(feed(open_, "/api/v1/ssg/brands/hot").body, R"({"data":[]})");
  EXPECT_EQ(feed(open_, "/api/v1/ssg/index/runway").body, R"({"data":{"hotBrand":[]}})");
  EXPECT_EQ(feed(open_, "/api/v1/ssg/street-snaps/popular").body, R"({"data":[]})");
}

// The log line of the real server on its standard output.
TEST(FeedLogTest, LinesMaskTheToken) {
  REQUIRE_TEST_DATABASE();
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and removing the directory first clears what an
  // earlier process with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("feed-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto c = testConfig();
  const uint16_t feedPort = freePort();
  // The process gets its settings through environment variables, with the database taken from the
  // test configuration, and works in the temporary directory.
  ServerProcess server(
      SERVER_BINARY, {},
      {"DB_HOST=" + c.database.host, "DB_PORT=" + c.database.port, "DB_USER=" + c.database.user,
       "DB_PASSWORD=" + c.database.password, "DB_NAME=" + c.database.name, "JWT_SECRET=x",
       "SERVER_MODE=release", "SERVER_PORT=" + std::to_string(freePort()),
       "SSG_PORT=" + std::to_string(feedPort), "METRICS_PORT=0", std::string("SSG_TOKEN=") + kToken},
      dir.string());
  ASSERT_TRUE(server.waitForStderr("SSG 内部服务已启动")) << server.stderrText();
  // Declared outside the loop so that the results outlive it; if no attempt succeeds, the status
  // checks below fail.
  HttpResponse ok, refused, plain;
  // The start message may appear before the port accepts connections, so a failed attempt is
  // repeated after 100 ms, up to 50 times. An attempt that fails midway starts again with the
  // first request.
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      HttpClient client(feedPort);
      ok = client.get("/api/v1/ssg/street-snaps/popular?token=" + std::string(kToken) + "&locale=cn&a=x+y",
                      {{"X-Forwarded-For", "203.0.113.7"}});
      // The escape %zz is malformed, so this query cannot be decoded in full and its token cannot
      // be masked on its own.
      refused = client.get("/api/v1/ssg/brands/hot?token=wrong%zz");
      plain = client.get("/api/v1/ssg/brands/hot?locale=en", {{"X-SSG-Token", kToken}});
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(plain.status, 200);
  // The log is written by a background writer: wait until the three lines are out.
  std::string out;
  // Waits up to five seconds, 250 times 20 ms. Newlines are counted because a line is complete
  // only once its newline is out.
  for (int i = 0; i < 250; ++i) {
    out = server.stdoutText();
    if (std::count(out.begin(), out.end(), '\n') >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.signal(SIGTERM);
  // Exit code 0 means that the server handled SIGTERM and ended by itself; death by the signal
  // would not count.
  EXPECT_EQ(server.wait(), 0);

  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  // A refused token must not be logged either, since it may be a near miss of the real one.
  EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
  const std::string stamp = R"(\[SSG\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| )";
  // The units are alternatives in a group and not a character class, because µ takes more than one
  // byte in UTF-8 and std::regex matches byte by byte here.
  const std::string latency = R"( \| +[0-9.]+(ns|µs|ms|s) \| )";
  // The parameters were sent as token, locale, a and are logged sorted by name. The token's value
  // becomes three asterisks, percent-encoded as %2A, and the client address is the one from
  // X-Forwarded-For.
  EXPECT_TRUE(std::regex_search(
      out, std::regex(stamp + "200" + latency +
                      R"(    203\.0\.113\.7 \| GET     )"
                      R"(/api/v1/ssg/street-snaps/popular\?a=x\+y&locale=cn&token=%2A%2A%2A\n)")))
      << out;
  // The undecodable query is replaced as a whole by three plain asterisks. Without a forwarding
  // header the address is that of the connection.
  EXPECT_TRUE(std::regex_search(out, std::regex(stamp + "401" + latency +
                                                R"(\s+127\.0\.0\.1 \| GET     )"
                                                R"(/api/v1/ssg/brands/hot\?\*\*\*\n)")))
      << out;
  // This token came in the header, so the query has nothing to mask and is logged in full.
  EXPECT_TRUE(std::regex_search(out, std::regex(stamp + "200" + latency +
                                                R"(\s+127\.0\.0\.1 \| GET     )"
                                                R"(/api/v1/ssg/brands/hot\?locale=en\n)")))
      << out;
  fs::remove_all(dir);
}

}  // namespace
