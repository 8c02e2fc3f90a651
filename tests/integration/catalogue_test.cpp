// The catalogue lists and details over HTTP against the fixture catalogue on the test database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"

namespace {

using namespace testing_support;

constexpr int64_t kMaxPage = INT64_MAX;

// Requests go out signed in because a guest is refused pages after the first; with the session
// attached, the same helpers serve first and later pages.
class CatalogueTest : public CatalogueSuite {
 protected:
  // The ids of a 200 list answer.
  std::vector<std::string> ids(const std::string& target) {
    auto r = get(target, {signedIn()});
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    // A failed request yields an empty list, so the test reports the wrong status and goes on
    // instead of parsing an error body as a list.
    return r.status == 200 ? dataIDs(r.body) : std::vector<std::string>{};
  }
  // SELECT statements the server ran for one request.
  int64_t statementsFor(const std::string& target) {
    // The count is a difference of two readings, so anything else that runs a SELECT in between
    // would be charged to this request.
    const int64_t before = selectsRun(*db_);
    EXPECT_EQ(get(target, {signedIn()}).status, 200) << target;
    return selectsRun(*db_) - before;
  }
};

// Expected lists are written as row numbers and turned into public ids here, in the order given,
// because the tests compare order as well as content.
std::vector<std::string> brands(std::initializer_list<uint32_t> rows) {
  std::vector<std::string> out;
  for (uint32_t id : rows) out.push_back(brandUID(id));
  return out;
}
std::vector<std::string> looks(std::initializer_list<uint32_t> rows) {
  std::vector<std::string> out;
  for (uint32_t id : rows) out.push_back(lookUID(id));
  return out;
}
std::vector<std::string> snaps(std::initializer_list<uint32_t> rows) {
  std::vector<std::string> out;
  for (uint32_t id : rows) out.push_back(snapUID(id));
  return out;
}

// ---- brands ----

TEST_F(CatalogueTest, BrandListBody) {
  auto r = get("/api/v1/public/brands");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // The whole body is compared, which pins field order and the absence of extra fields. "beta"
  // between "Alpha" and "Sigma" shows that the order ignores case; by byte value it would come
  // last. Doubled braces are fmt's escape for a single one.
  EXPECT_EQ(
      r.body,
      fmt::format(R"({{"data":[{{"id":"{}","name":"Alpha","name_en":"Alpha","name_cn":"阿尔法"}},)"
                  R"({{"id":"{}","name":"beta","name_en":"beta","name_cn":""}},)"
                  R"({{"id":"{}","name":"Sigma","name_en":"Sigma","name_cn":"西格玛"}}],"last_page":1}})",
                  brandUID(1), brandUID(2), brandUID(10)));

  // The locale changes only "name": Alpha shows its Chinese name, while beta has none and falls
  // back to English. Accept-Language does the same as the parameter.
  auto cn = get("/api/v1/public/brands?locale=cn");
  EXPECT_NE(cn.body.find(R"("name":"阿尔法","name_en":"Alpha")"), std::string::npos) << cn.body;
  EXPECT_NE(cn.body.find(R"("name":"beta","name_en":"beta","name_cn":"")"), std::string::npos) << cn.body;
  EXPECT_EQ(get("/api/v1/public/brands", {{"Accept-Language", "zh-CN,en;q=0.8"}}).body, cn.body);
  // Brand 4 has no English name, so the fallback also runs the other way and shows the Chinese one
  // under locale=en. The keyword is the percent-encoded first character of that name.
  auto other = get("/api/v1/public/brands?letter=other&keyword=%E6%97%A0&locale=en");
  EXPECT_EQ(
      other.body,
      fmt::format(R"({{"data":[{{"id":"{}","name":"无名","name_en":"","name_cn":"无名"}}],"last_page":1}})",
                  brandUID(4)));
}

TEST_F(CatalogueTest, BrandFilters) {
  // Without a letter or keyword the list holds only brands that have looks. Both lists are in name
  // order, not id order, which is why 6 follows 8.
  const auto plain = brands({1, 2, 10});
  const auto latin = brands({1, 2, 8, 6, 10});  // every live brand with a Latin initial, looks or not
  // Letters are trimmed and upper-cased, and one that is not usable is ignored, whereas a keyword
  // that is not valid UTF-8 matches nothing. A featured limit outside its range, such as 0, -5 or
  // 501, gives the plain list. The ranking is cut to the limit before other filters apply: by
  // shows with limit=1 it holds only brand 2, so letter=a leaves nothing, and with limit=2 a
  // deleted brand uses up the second place.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", plain},
      {"letter=a", brands({1})},
      {"letter=B", brands({2})},
      {"letter=%20s%20", brands({10})},
      {"letter=%C5%BF", brands({10})},  // long s upper-cases to S
      {"letter=AB", plain},
      {"letter=1", plain},
      {"letter=%23", plain},
      {"letter=%FF", plain},
      {"keyword=Gam", brands({6})},  // no looks, but a keyword search finds it
      {"keyword=%25", latin},        // "%" is a wildcard
      {"keyword=_", latin},
      {"keyword=%20a%20", brands({1, 2, 8, 6, 10})},
      {"keyword=%E9%98%BF", brands({1})},  // Chinese name
      {"keyword=Nine", {}},                // a digit initial passes no letter filter
      {"keyword=Deleted", {}},
      {"keyword=%FF", {}},
      {"keyword=%27%20OR%20%271%27%3D%271", {}},
      {"keyword=%5C", {}},
      {"letter=b&keyword=a", brands({2})},
      {"featured=1&limit=1", brands({1})},
      {"featured=1&limit=2", brands({1})},  // the second is a deleted brand
      {"featured=1&limit=3", brands({1, 2})},
      {"featured=1&metric=shows&limit=1", brands({2})},
      {"featured=true&metric=%20SHOWS%20&limit=1", brands({2})},
      {"featured=1&metric=Shows&limit=1&letter=a", {}},
      {"featured=1&limit=0", plain},
      {"featured=1&limit=501&metric=junk", plain},
      {"featured=1&limit=-5", plain},
      {"featured=yes&limit=1", plain},
      {"featured=1&letter=other", brands({4})},  // brand 5 has no looks, so it is not ranked
      {"page=0", plain},
      {"page=-3", plain},
      {"page=abc", plain},
      {"page=99999999999999999999", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(ids("/api/v1/public/brands?" + c.query), c.want) << c.query;

  // Names that compare equal come in the database's order.
  auto other = ids("/api/v1/public/brands?letter=%20Other");
  // Sets compare the members without fixing an order the database does not promise. The size check
  // that follows also shows that "other" is matched in any case.
  EXPECT_EQ(std::set<std::string>(other.begin(), other.end()),
            std::set<std::string>({brandUID(4), brandUID(5)}));
  EXPECT_EQ(ids("/api/v1/public/brands?letter=OTHER").size(), 2u);
}

TEST_F(CatalogueTest, BrandPagesBeyondTheLast) {
  // The second value is the largest 64-bit page number. Multiplying it by a page size would
  // overflow, yet it must give an empty page and not wrap round to real rows. One digit more no
  // longer fits the type and counts as page 1, as BrandFilters shows.
  for (std::string page : {"2", "9223372036854775807"}) {
    auto r = get("/api/v1/public/brands?page=" + page, {signedIn()});
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.body, R"({"data":[],"last_page":1})") << page;
  }
  // With every look marked deleted no brand qualifies for the list or the ranking. An empty result
  // still reports one page, not zero. The update comes last because the checks above need the
  // looks.
  ASSERT_TRUE(db_->exec(call::Context(), "UPDATE brand_runway SET is_deleted = 1"));
  EXPECT_EQ(get("/api/v1/public/brands?featured=1").body, R"({"data":[],"last_page":1})");
  EXPECT_EQ(get("/api/v1/public/brands").body, R"({"data":[],"last_page":1})");
}

// ---- runway looks ----

TEST_F(CatalogueTest, RunwayListOrderAndPages) {
  // A page holds 24 looks: the twelve named here and the twelve from 225 down to 214. The 37 live
  // looks are 7 of brand 1, 26 of brand 2 and 4 of others, and 37 / 24 rounds up to 2 pages.
  std::vector<std::string> want = looks({104, 102, 105, 101, 106, 107, 103, 301, 401, 701, 1001, 226});
  for (uint32_t id = 225; id >= 214; --id) want.push_back(lookUID(id));
  auto first = get("/api/v1/public/runway-looks");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(dataIDs(first.body), want);
  EXPECT_EQ(lastPage(first.body), 2);  // 37 live looks

  // Brand 2 has looks 201 to 226, so its 26 looks leave two for page 2. Pages after that are empty
  // but keep reporting the true last page.
  auto beta = get("/api/v1/public/runway-looks?brand_id=" + brandUID(2) + "&page=2", {signedIn()});
  EXPECT_EQ(dataIDs(beta.body), looks({202, 201}));
  EXPECT_EQ(lastPage(beta.body), 2);
  for (std::string page : {"3", "9223372036854775807"}) {
    auto r = get("/api/v1/public/runway-looks?brand_id=" + brandUID(2) + "&page=" + page, {signedIn()});
    EXPECT_EQ(r.body, R"({"data":[],"last_page":2})") << page;
  }

  // Oldest first: the first page holds only 2000 looks, the second reaches into 2001.
  std::vector<std::string> oldest;
  // Ascending order runs through the same 26 looks from the other end, so 225 and 226 spill over.
  // No look may be repeated or lost at the page boundary.
  for (uint32_t id = 201; id <= 224; ++id) oldest.push_back(lookUID(id));
  EXPECT_EQ(ids("/api/v1/public/runway-looks?sort=year_asc&brand_id=" + brandUID(2)), oldest);
  EXPECT_EQ(ids("/api/v1/public/runway-looks?sort=year_asc&page=2&brand_id=" + brandUID(2)),
            looks({225, 226}));
}

TEST_F(CatalogueTest, RunwayFiltersAndSorts) {
  const std::string alpha = "brand_id=" + brandUID(1);
  const auto alphaDefault = looks({104, 102, 105, 101, 106, 107, 103});
  // An unknown sort, including a known one in capitals, falls back to the default order; year_desc
  // is the exact reverse of year_asc, ties included. A year that is 0, not a number or too large
  // for 64 bits filters nothing, while -1 and the 64-bit maximum are real filters that match no
  // look. The brand id is trimmed but collection is not, so "%20RTW" finds only look 105. Here "%"
  // is an ordinary character, unlike in a brand keyword.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {alpha, alphaDefault},
      {"brand_id=%20" + brandUID(1) + "%0A", alphaDefault},
      {alpha + "&sort=newest", alphaDefault},
      {alpha + "&sort=NEWEST", alphaDefault},
      {alpha + "&sort=popular", alphaDefault},
      {alpha + "&sort=YEAR_ASC", alphaDefault},
      {alpha + "&sort=", alphaDefault},
      {alpha + "&sort=year_asc", looks({103, 101, 102, 104, 105, 106, 107})},
      {alpha + "&sort=year_desc", looks({107, 106, 105, 104, 102, 101, 103})},
      {alpha + "&collection=RTW", looks({102, 101, 106, 107, 103})},
      {"collection=%20RTW", looks({105})},  // compared as sent
      {alpha + "&season=Fall", looks({104, 102, 103})},
      {"year=2023", looks({103})},
      {alpha + "&year=abc", alphaDefault},
      {alpha + "&year=0", alphaDefault},
      {alpha + "&year=99999999999999999999", alphaDefault},
      {"year=-1", {}},
      {"year=9223372036854775807", {}},
      {"brand_id=" + brandUID(7), looks({701})},  // a deleted brand's live look
      {"brand_id=" + brandUID(8), {}},
      {"collection=%FF", {}},
      {"season=%C3", {}},
      {"season=%27%20OR%20%271%27%3D%271", {}},
      {"collection=%25", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids("/api/v1/public/runway-looks?" + c.query), c.want) << c.query;

  // A brand id that does not read back filters nothing.
  const auto all = ids("/api/v1/public/runway-looks");
  // An unreadable brand id gives the full list, unlike a readable id without live looks, such as
  // brand 8, which gives an empty one.
  for (std::string bad : {"garbage-!", "%FF", "", "%20"})
    EXPECT_EQ(ids("/api/v1/public/runway-looks?brand_id=" + bad), all) << bad;
}

TEST_F(CatalogueTest, RunwayListEntries) {
  // The three filters together leave only look 101, so the whole body can be compared.
  auto r = get("/api/v1/public/runway-looks?collection=RTW&season=Spring&" + std::string("brand_id=") +
               brandUID(1));
  // A list entry carries at most six images and leaves out the cover. Look 101 has nine in its
  // detail: without c101.jpg eight remain, and seven and eight are cut. The image_count of 100 is
  // therefore not the length of this array.
  EXPECT_EQ(
      r.body,
      fmt::format(R"({{"data":[{{"id":"{}","brand_id":"{}","title":"Alpha SS24","cover":"c101.jpg",)"
                  R"("brand_name":"Alpha","image_count":100,"images":[{{"image":"i0.jpg","name":"zero"}},)"
                  R"({{"image":"i2.jpg","name":"two"}},{{"image":"i3.jpg","name":"three"}},)"
                  R"({{"image":"i3b.jpg","name":"three b"}},{{"image":"i5.jpg","name":"five"}},)"
                  R"({{"image":"i6.jpg","name":"six"}}]}}],"last_page":1}})",
                  lookUID(101), brandUID(1)));

  // The array is taken out of the temporary parse result by value; a reference to it would dangle
  // after this statement.
  auto list = boost::json::parse(get("/api/v1/public/runway-looks?locale=cn").body).at("data").as_array();
  // Returns a copy of the entry. ASSERT macros cannot be used in a lambda that returns a value, so
  // a missing look is recorded with ADD_FAILURE, and at() on the empty object then throws.
  auto entry = [&](uint32_t id) {
    for (const auto& e : list)
      if (e.at("id").as_string() == lookUID(id)) return e.as_object();
    ADD_FAILURE() << "no look " << id;
    return boost::json::object();
  };
  // A look with no images to show has null here, not an empty array, and clients can tell the two
  // apart.
  EXPECT_TRUE(entry(102).at("images").is_null());  // only deleted images
  EXPECT_TRUE(entry(104).at("images").is_null());  // only its cover
  EXPECT_EQ(
      boost::json::serialize(entry(106).at("images")),
      R"([{"image":"","name":"blank"},{"image":"r6.jpg","name":"six"}])");  // no cover: nothing left out
  // Look 701 belongs to a deleted brand: it stays listed but its brand name is blank. Look 401
  // belongs to brand 4, which has only a Chinese name.
  EXPECT_EQ(entry(701).at("brand_name").as_string(), "");
  EXPECT_EQ(entry(401).at("brand_name").as_string(), "无名");
  EXPECT_EQ(entry(101).at("title").as_string(), "阿尔法 24 春夏");
  EXPECT_EQ(entry(104).at("title").as_string(), "Alpha Couture FW24");  // no Chinese title
  EXPECT_EQ(entry(101).at("brand_name").as_string(), "Alpha");          // English first in any locale
  auto en = boost::json::parse(get("/api/v1/public/runway-looks?locale=en").body).at("data").as_array();
  for (const auto& e : en) {
    // Look 226 shows a Chinese title even under locale=en, the reverse of the fallback checked on
    // look 104.
    if (e.at("id").as_string() == lookUID(226)) {
      EXPECT_EQ(e.at("title").as_string(), "乙");
    }
  }
}

TEST_F(CatalogueTest, RunwayDetail) {
  auto r = get("/api/v1/public/runway-looks/" + lookUID(101));
  EXPECT_EQ(r.status, 200);
  // The detail adds the description, drops image_count, and gives all nine images with the cover
  // in its sorted place, where the list leaves it out and stops at six.
  EXPECT_EQ(
      r.body,
      fmt::format(R"({{"data":{{"id":"{}","brand_id":"{}","title":"Alpha SS24","description":"Light",)"
                  R"("cover":"c101.jpg","brand_name":"Alpha","images":[{{"image":"i0.jpg","name":"zero"}},)"
                  R"({{"image":"c101.jpg","name":"cover"}},{{"image":"i2.jpg","name":"two"}},)"
                  R"({{"image":"i3.jpg","name":"three"}},{{"image":"i3b.jpg","name":"three b"}},)"
                  R"({{"image":"i5.jpg","name":"five"}},{{"image":"i6.jpg","name":"six"}},)"
                  R"({{"image":"i7.jpg","name":"seven"}},{{"image":"i8.jpg","name":"eight"}}]}}}})",
                  lookUID(101), brandUID(1)));

  // The fallback works field by field: this look has a Chinese title but no Chinese description,
  // so one answer mixes both languages.
  auto cn =
      boost::json::parse(get("/api/v1/public/runway-looks/" + lookUID(102) + "?locale=cn").body).at("data");
  EXPECT_EQ(cn.at("title").as_string(), "阿尔法 24 秋冬");
  EXPECT_EQ(cn.at("description").as_string(), "Warm");  // no Chinese description
  EXPECT_TRUE(cn.at("images").is_null());
  // The brand id is still given for a deleted brand, although its name is blank.
  auto gone = boost::json::parse(get("/api/v1/public/runway-looks/" + lookUID(701)).body).at("data");
  EXPECT_EQ(gone.at("brand_name").as_string(), "");
  EXPECT_EQ(gone.at("brand_id").as_string(), brandUID(7));
}

TEST_F(CatalogueTest, RunwayDetailIds) {
  const std::string uid = lookUID(101);
  // Only what follows the first character picks the row, so "r", "s" and "x" in front of the same
  // rest give the same look. Blanks are trimmed first: an id of blanks alone is a 400, while one
  // that cannot be read, or names a deleted or absent row, is a 404. The 300-letter id must not
  // wrap round to some valid row.
  struct Case {
    std::string id;
    int status;
    std::string body;  // empty: the look's detail
  } cases[] = {
      {uid, 200, ""},
      {"s" + uid.substr(1), 200, ""},  // any type letter
      {"x" + uid.substr(1), 200, ""},
      {brandUID(101), 200, ""},  // untyped: its leading "0" is taken as the letter
      {"%20" + uid + "%09", 200, ""},
      {"%20", 400, R"({"error":"缺少文章 id"})"},
      {"r", 404, R"({"error":"文章不存在"})"},
      {"r-" + uid.substr(2), 404, R"({"error":"文章不存在"})"},
      {"r%FF%FE", 404, R"({"error":"文章不存在"})"},
      {"%27%20OR%201%3D1", 404, R"({"error":"文章不存在"})"},
      {lookUID(108), 404, R"({"error":"文章不存在"})"},  // deleted
      {lookUID(99999), 404, R"({"error":"文章不存在"})"},
      {"r" + std::string(300, 'Z'), 404, R"({"error":"文章不存在"})"},
  };
  // Fetched once through the plain id, so every other accepted spelling is held to the same bytes;
  // RunwayDetail checks the content itself.
  const std::string detail = get("/api/v1/public/runway-looks/" + uid).body;
  for (const auto& c : cases) {
    auto r = get("/api/v1/public/runway-looks/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, c.body.empty() ? detail : c.body) << c.id;
  }
}

// ---- street snaps ----

TEST_F(CatalogueTest, StreetSnapListBody) {
  auto r = get("/api/v1/public/street-snaps");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      fmt::format(
          R"({{"data":[{{"id":"{}","title":"Paris B","cover":"s502.jpg","image_count":20,)"
          R"("images":[{{"image":"q1.jpg","name":"one"}}]}},)"
          R"({{"id":"{}","title":"Paris A","cover":"s501.jpg","image_count":20,"images":[)"
          R"({{"image":"p2.jpg","name":"two"}},{{"image":"p3.jpg","name":"three"}},)"
          R"({{"image":"p4.jpg","name":"four"}},{{"image":"p5.jpg","name":"five"}},)"
          R"({{"image":"p6.jpg","name":"six"}},{{"image":"p7.jpg","name":"seven"}}]}},)"
          R"({{"id":"{}","title":"Tokyo \u003cnight\u003e","cover":"s503.jpg","image_count":5,"images":null}},)"
          R"({{"id":"{}","title":"Milan","cover":"s505.jpg","image_count":1,"images":null}}],"last_page":1}})",
          snapUID(502), snapUID(501), snapUID(503), snapUID(505)));
  // The entries carry no field that depends on the locale, so the body is the same byte for byte.
  EXPECT_EQ(get("/api/v1/public/street-snaps?locale=cn").body, r.body);
}

TEST_F(CatalogueTest, StreetSnapFiltersAndSorts) {
  // The default order is by falling image count: 20, 20, 5 and 1 in the list body above. An
  // unknown sort name gives this order too.
  const auto all = snaps({502, 501, 503, 505});
  // Sort names are case-sensitive, and the two year orders mirror each other exactly. A negative
  // year is a filter that matches nothing, while 0 and text are ignored.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"sort=image_count", all},
      {"sort=newest", all},
      {"sort=YEAR_ASC", all},
      {"sort=year_asc", snaps({505, 502, 501, 503})},
      {"sort=year_desc", snaps({503, 501, 502, 505})},
      {"year=2024", snaps({501, 503})},
      {"year=abc", all},
      {"year=0", all},
      {"year=-2024", {}},
      {"city=Paris", snaps({502, 501})},
      {"city=Paris&year=2023", snaps({502})},
      {"city=Milan", {}},  // stored with a leading blank; compared as sent
      {"city=%20Milan", snaps({505})},
      {"city=%FF", {}},
      {"city=%27%20OR%20%271%27%3D%271", {}},
      {"page=-1", all},
  };
  for (const auto& c : cases) EXPECT_EQ(ids("/api/v1/public/street-snaps?" + c.query), c.want) << c.query;
  for (std::string page : {"2", "9223372036854775807"})
    EXPECT_EQ(get("/api/v1/public/street-snaps?page=" + page, {signedIn()}).body,
              R"({"data":[],"last_page":1})");
}

TEST_F(CatalogueTest, StreetSnapDetail) {
  const std::string uid = snapUID(501);
  const std::string detail =
      fmt::format(R"({{"data":{{"id":"{}","title":"Paris A","cover":"s501.jpg","images":[)"
                  R"({{"image":"s501.jpg","name":"cover"}},{{"image":"p2.jpg","name":"two"}},)"
                  R"({{"image":"p3.jpg","name":"three"}},{{"image":"p4.jpg","name":"four"}},)"
                  R"({{"image":"p5.jpg","name":"five"}},{{"image":"p6.jpg","name":"six"}},)"
                  R"({{"image":"p7.jpg","name":"seven"}},{{"image":"p8.jpg","name":"eight"}}]}}}})",
                  uid);
  // Two kinds of 404 have different texts here: an id that cannot be read gets the Chinese
  // message, and a readable id whose row is deleted or absent gets the English one. Runway details
  // use one message for both. As there, the type letter does not matter.
  struct Case {
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {uid, 200, detail},
      {"r" + uid.substr(1), 200, detail},
      {brandUID(501), 200, detail},
      {snapUID(503), 200,
       fmt::format(
           R"({{"data":{{"id":"{}","title":"Tokyo \u003cnight\u003e","cover":"s503.jpg","images":null}}}})",
           snapUID(503))},
      {"%20", 400, R"({"error":"缺少街拍 id"})"},
      {"s", 404, R"({"error":"街拍不存在"})"},
      {"s-" + uid.substr(2), 404, R"({"error":"街拍不存在"})"},
      {snapUID(504), 404, R"({"error":"street snap not found"})"},  // deleted
      {snapUID(99999), 404, R"({"error":"street snap not found"})"},
  };
  for (const auto& c : cases) {
    auto r = get("/api/v1/public/street-snaps/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, c.body) << c.id;
  }
}

// ---- cost ----

TEST_F(CatalogueTest, StatementsPerRequest) {
  // The count runs first, and the later statements are skipped when it shows that the page is
  // empty. Images take a single query for the whole page, so the cost does not grow with the
  // number of entries. Invalid UTF-8 is settled without the database, and the zeros also show that
  // checking the signed-in session runs no SELECT.
  struct Case {
    std::string target;
    int64_t statements;
  } cases[] = {
      {"/api/v1/public/runway-looks", 3},            // count, page, images
      {"/api/v1/public/runway-looks?year=1999", 1},  // nothing matches: the count only
      {"/api/v1/public/runway-looks?page=3", 1},     // beyond the last page
      {"/api/v1/public/runway-looks?collection=%FF", 0},
      {"/api/v1/public/brands?featured=1", 3},  // ranking, count, page
      {"/api/v1/public/brands", 2},
      {"/api/v1/public/brands?page=2", 1},
      {"/api/v1/public/brands?keyword=%FF", 0},
      {"/api/v1/public/street-snaps", 3},
      {"/api/v1/public/street-snaps?page=2", 1},
      {"/api/v1/public/street-snaps?city=%FF", 0},
      {"/api/v1/public/runway-looks/" + lookUID(101), 2},
      {"/api/v1/public/street-snaps/" + snapUID(501), 2},
  };
  // An exact match is required, so an extra query per entry fails the test, and so does a
  // statement that is no longer run.
  for (const auto& c : cases) EXPECT_EQ(statementsFor(c.target), c.statements) << c.target;
}

}  // namespace
