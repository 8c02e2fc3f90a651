// The signed-in user's favorites over HTTP, on the test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "support/signed_in.h"

namespace {

using testing_support::parseJson;

// Drives the favorites routes over HTTP as signed-in users and mostly compares whole response
// bodies, so member order, HTML escaping and error texts count as part of the contract. Rows
// arrive either through the API, where the server sets the time, or by direct SQL, where the test
// picks created_at and thereby the order of the list, newest first. The list helper then turns a
// page back into ids and counts. The later tests repeat the same calls as a second user, from both
// sides, and finally with no user at all.
const std::string kFavorites = "/api/v1/auth/favorites";
const std::string kOK = R"({"data":{"ok":true}})";

// The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
// The ampersand in the brand is there to show up escaped in the answers.
std::string addBody(std::string_view type, std::string_view uid, std::string_view title) {
  return R"({"target_type":")" + std::string(type) + R"(","target_uid":")" + std::string(uid) +
         R"(","title":")" + std::string(title) + R"(","cover":"/c.jpg","brand":"B&Co"})";
}

class FavoritesTest : public testing_support::SignedInTest {
 protected:
  // n favorites of user A added at 1000, 1001, ...: "f0" is the oldest.
  void seed(int n) {
    // Distinct times leave no ties, so the order of the list is fully fixed: seed(3) reads back as
    // f2, f1, f0.
    for (int i = 0; i < n; ++i)
      exec(
          "INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, brand) "
          "VALUES (?, ?, 'runway', ?, '', '', '')",
          1000 + i, kUserA, "f" + std::to_string(i));
  }

  // The ids of a list page, its last_page and total.
  struct Listed {
    std::vector<std::string> ids;
    int64_t lastPage = 0;
    int64_t total = 0;
  };
  // The query is appended as it stands and so brings its own question mark. A status other than
  // 200 is recorded without stopping; a body that lacks the expected members then throws, which
  // also fails the test.
  Listed list(const std::string& query, const std::string& token) {
    auto r = api_->get(kFavorites + query, token);
    EXPECT_EQ(r.status, 200) << r.body;
    // The copy made by auto keeps the items usable after this statement, whatever becomes of the
    // parsed document.
    auto data = parseJson(r.body).at("data").as_object();
    Listed out{{}, data.at("last_page").as_int64(), data.at("total").as_int64()};
    for (const auto& item : data.at("items").as_array()) out.ids.emplace_back(item.at("id").as_string());
    return out;
  }
};

TEST_F(FavoritesTest, AddEchoesWhatWasSentAndKeepsTheFirstStoredRow) {
  // Taken before the request, so added_at can be equal to it or later but not earlier.
  const int64_t before = std::time(nullptr);
  auto first = api_->post(kFavorites, addBody("runway", "rAbc", "First <b>"), tokenA_);
  ASSERT_EQ(first.status, 200) << first.body;
  const int64_t addedAt = parseJson(first.body).at("data").at("added_at").as_int64();
  EXPECT_GE(addedAt, before);
  EXPECT_EQ(first.body,
            R"({"data":{"id":"rAbc","type":"runway","title":"First \u003cb\u003e","cover":"/c.jpg",)"
            R"("brand":"B\u0026Co","added_at":)" +
                std::to_string(addedAt) + "}}");

  exec("UPDATE favorites SET created_at = 5 WHERE user_id = ?", kUserA);  // so that a change would show
  auto again = api_->post(kFavorites, addBody("street", "rAbc", "Second"), tokenA_);
  ASSERT_EQ(again.status, 200);
  auto echoed = parseJson(again.body).at("data");
  EXPECT_EQ(echoed.at("title").as_string(), "Second");
  EXPECT_EQ(echoed.at("type").as_string(), "street");
  EXPECT_GE(echoed.at("added_at").as_int64(), before);

  // One row with the first type, the first title and time 5: the second add answered with its own
  // values but stored nothing, and its different type did not make a second row.
  auto listed = api_->get(kFavorites, tokenA_);
  EXPECT_EQ(listed.body, R"({"data":{"items":[{"id":"rAbc","type":"runway","title":"First \u003cb\u003e",)"
                         R"("cover":"/c.jpg","brand":"B\u0026Co","added_at":5}],"last_page":1,"total":1}})");

  // Optional members may be absent or null.
  auto bare = api_->post(kFavorites, R"({"target_type":"street","target_uid":"sX","title":null})", tokenA_);
  EXPECT_EQ(bare.status, 200);
  // A null title comes back as an empty string, not as null.
  EXPECT_EQ(parseJson(bare.body).at("data").at("title").as_string(), "");
}

// Two kinds of refusal: a non-empty type that is not an exact match (wrong case or a trailing
// space is enough) is named as such, while an empty required member, a wrong JSON type or
// unreadable JSON gets the general answer.
TEST_F(FavoritesTest, AddRefusals) {
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {addBody("Runway", "r1", "t"), R"({"error":"invalid target_type"})"},
      {addBody("video", "r1", "t"), R"({"error":"invalid target_type"})"},
      {addBody("runway ", "r1", "t"), R"({"error":"invalid target_type"})"},
      {addBody("", "r1", "t"), R"({"error":"invalid request"})"},
      {addBody("runway", "", "t"), R"({"error":"invalid request"})"},
      {R"({"target_type":"runway","target_uid":"r1","title":7})", R"({"error":"invalid request"})"},
      {"not json", R"({"error":"invalid request"})"},
  };
  for (const auto& c : cases) {
    auto r = api_->post(kFavorites, c.body, tokenA_);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // No refused request may leave a row behind.
  EXPECT_EQ(list("", tokenA_).total, 0);
}

TEST_F(FavoritesTest, PagingOfTheList) {
  // An empty list still has one page, so last_page is 1 and not 0.
  EXPECT_EQ(api_->get(kFavorites, tokenA_).body, R"({"data":{"items":[],"last_page":1,"total":0}})");
  seed(30);
  // With 30 rows and the default of 24 a page there are two pages; the first holds f29 to f6, so
  // the second starts at f5. Seven a page gives five pages, and the fifth skips 28 rows, leaving
  // f1 and f0. A per_page outside 1 to 100 falls back to 24 and is not clamped: 101 gives 24 rows,
  // not 100. The largest page number would overflow a plain offset calculation and must give an
  // empty page.
  struct Case {
    std::string query;
    size_t count;
    std::string firstID;
    int64_t lastPage;
  } cases[] = {
      {"", 24, "f29", 2},
      {"?page=2", 6, "f5", 2},
      {"?page=3", 0, "", 2},
      {"?page=0", 24, "f29", 2},
      {"?page=-3", 24, "f29", 2},
      {"?page=x", 24, "f29", 2},
      {"?per_page=100", 30, "f29", 1},
      {"?per_page=101", 24, "f29", 2},
      {"?per_page=0", 24, "f29", 2},
      {"?per_page=7&page=5", 2, "f1", 5},
      {"?page=9223372036854775807&per_page=100", 0, "", 1},
  };
  for (const auto& c : cases) {
    auto got = list(c.query, tokenA_);
    EXPECT_EQ(got.ids.size(), c.count) << c.query;
    // Calling front() on an empty vector is undefined, so an empty page is compared as an empty
    // string.
    EXPECT_EQ(got.ids.empty() ? "" : got.ids.front(), c.firstID) << c.query;
    EXPECT_EQ(got.lastPage, c.lastPage) << c.query;
    EXPECT_EQ(got.total, 30) << c.query;
  }
}

TEST_F(FavoritesTest, RemoveAndCheck) {
  seed(3);
  EXPECT_EQ(api_->del(kFavorites + "/f1", tokenA_).body, kOK);
  // Removing an id that was never added answers like a real removal, so a client may repeat the
  // call.
  EXPECT_EQ(api_->del(kFavorites + "/never", tokenA_).body, kOK);
  EXPECT_EQ(list("", tokenA_).ids, (std::vector<std::string>{"f2", "f0"}));

  // The repeated f0 is answered once; f1 was removed above and zz never existed, so both are left
  // out.
  auto check = api_->post(kFavorites + "/check", R"({"ids":["f0","f0","f1","zz"]})", tokenA_);
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.body, R"({"data":["f0"]})");
  EXPECT_EQ(api_->post(kFavorites + "/check", R"({"ids":[]})", tokenA_).body, R"({"data":[]})");
  // An empty array is a valid question, but a missing or null one is not, and a single element
  // that is not a string refuses the whole request.
  for (std::string body : {"{}", R"({"ids":null})", R"({"ids":["f0",1]})"}) {
    auto bad = api_->post(kFavorites + "/check", body, tokenA_);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.body, R"({"error":"invalid request"})") << body;
  }
}

// Each id is a bound value of one statement: a check is bounded, so one request cannot ask about millions.
TEST_F(FavoritesTest, CheckTakesAtMostAThousandIds) {
  seed(1);
  // The body starts with the one stored id, so the loop adds n - 1 unknown ones: idsBody(3) holds
  // f0, x1 and x2. It needs n to be at least 1.
  auto idsBody = [](size_t n) {
    std::string body = R"({"ids":["f0")";
    for (size_t i = 1; i < n; ++i) body += ",\"x" + std::to_string(i) + "\"";
    return body + "]}";
  };
  auto full = api_->post(kFavorites + "/check", idsBody(1000), tokenA_);
  EXPECT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.body, R"({"data":["f0"]})");
  // One id past the limit refuses the request; the list is not cut down to the first thousand.
  auto over = api_->post(kFavorites + "/check", idsBody(1001), tokenA_);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"invalid request"})");
}

TEST_F(FavoritesTest, UsersSeeAndChangeOnlyTheirOwn) {
  seed(2);
  // User A already holds f0, so this works only if uniqueness is per user and not per target.
  EXPECT_EQ(api_->post(kFavorites, addBody("runway", "f0", "mine too"), tokenB_).status, 200);
  EXPECT_EQ(list("", tokenB_).ids, std::vector<std::string>{"f0"});
  EXPECT_EQ(api_->post(kFavorites + "/check", R"({"ids":["f0","f1"]})", tokenB_).body, R"({"data":["f0"]})");
  // The answer is the same OK as for a row of one's own; that user A's f1 survived shows only in
  // the list below.
  EXPECT_EQ(api_->del(kFavorites + "/f1", tokenB_).body, kOK);
  EXPECT_EQ(list("", tokenA_).ids, (std::vector<std::string>{"f1", "f0"}));
}

// Runs its tests once in each direction with the two users swapped, so a query tied to one fixed
// user fails in at least one of them.
class FavoritesIsolationTest : public FavoritesTest,
                               public testing::WithParamInterface<testing_support::Acting> {
 protected:
  // Unlike seed, this takes the owner and the time, and the title records whose row it is.
  void favorite(uint32_t user, std::string_view uid, int createdAt, std::string_view title) {
    exec(
        "INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, brand) "
        "VALUES (?, ?, 'runway', ?, ?, '', '')",
        createdAt, user, uid, title);
  }
};

// The other user's rows are newer, so that a list which leaks shows them first.
TEST_P(FavoritesIsolationTest, NeitherSeesCountsNorChangesTheOthersRows) {
  const auto [actor, other] = sides(GetParam());
  favorite(actor.id, "both", 1, "actor's");
  favorite(actor.id, "mine", 2, "actor's");
  favorite(other.id, "both", 10, "other's");
  favorite(other.id, "theirs", 11, "other's");
  favorite(other.id, "only", 12, "other's");
  // The raw body is kept to be compared byte for byte at the end, so a change to a title or time
  // would show as well as a lost row.
  const std::string othersList = api_->get(kFavorites, other.token).body;
  auto others = list("", other.token);
  EXPECT_EQ(others.ids, (std::vector<std::string>{"only", "theirs", "both"}));
  EXPECT_EQ(others.total, 3);

  auto mine = list("", actor.token);
  EXPECT_EQ(mine.ids, (std::vector<std::string>{"mine", "both"}));
  EXPECT_EQ(mine.total, 2);
  auto check =
      api_->post(kFavorites + "/check", R"({"ids":["both","theirs","only","mine","nowhere"]})", actor.token);
  ASSERT_EQ(check.status, 200) << check.body;
  std::vector<std::string> found;
  const auto checked = parseJson(check.body);
  for (const auto& id : checked.at("data").as_array()) found.emplace_back(id.as_string());
  // The order of the answer is not part of what is checked, so it is sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"both", "mine"}));

  // Adding a target the other holds makes a row of the actor's own.
  EXPECT_EQ(api_->post(kFavorites, addBody("street", "theirs", "actor's"), actor.token).status, 200);
  // The new row carries the current time, far later than 1 and 2, and so comes first.
  EXPECT_EQ(list("", actor.token).ids.front(), "theirs");
  // The other user holds all three targets, the actor only two of them. Each call answers OK, and
  // just the actor's own rows may go, which leaves "mine".
  for (const char* uid : {"both", "only", "theirs"})
    EXPECT_EQ(api_->del(kFavorites + "/" + uid, actor.token).body, kOK) << uid;
  mine = list("", actor.token);
  EXPECT_EQ(mine.ids, std::vector<std::string>{"mine"});
  EXPECT_EQ(mine.total, 1);

  EXPECT_EQ(api_->get(kFavorites, other.token).body, othersList);
}

INSTANTIATE_TEST_SUITE_P(BothWays, FavoritesIsolationTest, testing_support::kBothDirections,
                         testing_support::actingName);

TEST_F(FavoritesTest, EveryRouteNeedsASignedInUser) {
  jwt::Manager manager(app_->config().jwt.secret, std::chrono::hours(1));
  // Signed with the application's own secret, so the refusal below comes from user id 0 and not
  // from a bad signature.
  const std::string nobody = *manager.Generate(0, "", "");
  struct Route {
    std::string method;
    std::string target;
  } routes[] = {{"GET", kFavorites},
                {"POST", kFavorites},
                {"DELETE", kFavorites + "/f0"},
                {"POST", kFavorites + "/check"}};
  for (const auto& r : routes) {
    auto send = [&](const std::string& token) {
      if (r.method == "GET") return api_->get(r.target, token);
      if (r.method == "DELETE") return api_->del(r.target, token);
      // Both POST routes get this body. It lacks what an add requires, so a 401 there also shows
      // that the user is checked before the body.
      return api_->post(r.target, R"({"ids":[]})", token);
    };
    EXPECT_EQ(send("").body, R"({"error":"missing token"})") << r.target;
    auto zero = send(nobody);
    EXPECT_EQ(zero.status, 401) << r.target;
    EXPECT_EQ(zero.body, R"({"error":"unauthorized"})") << r.target;
  }
}

}  // namespace
