// The signed-in user's viewing history over HTTP, on the test database.
#include <gtest/gtest.h>

#include <ctime>

#include "support/signed_in.h"

namespace {

using testing_support::parseJson;

const std::string kHistory = "/api/v1/auth/history";
// Tests compare bodies with this text exactly. Removals answer with it too, even when there was
// nothing to remove.
const std::string kOK = R"({"data":{"ok":true}})";

// The uid goes into the JSON unescaped, so pass only text without quotes or backslashes.
std::string viewBody(std::string_view uid) { return R"({"target_uid":")" + std::string(uid) + R"("})"; }

// Seeding, count() and has() go straight to the database while ids() goes through the API, so a
// test can check stored rows and served lists independently of each other.
class HistoryTest : public testing_support::SignedInTest {
 protected:
  // Entries "t1" ... "tn" of the user, viewed at 1 ... n: "t1" is the oldest.
  void seed(uint32_t user, int n) {
    // MariaDB's sequence tables carry their range in the name, which a statement parameter can't
    // supply, hence the concatenation; n is an int, so only a number gets in. Times of 1 to n lie
    // decades back, so whatever a test then posts is newer than every seeded entry.
    exec(
        "INSERT INTO histories (viewed_at, user_id, target_uid) SELECT seq, ?, CONCAT('t', seq) FROM "
        "seq_1_to_" +
            std::to_string(n),
        user);
  }

  int64_t count(uint32_t user) {
    // A failed query gives -1, which no test expects, so it can't pass for an empty history.
    return db().count(ctx(), "SELECT count(*) FROM histories WHERE user_id = ?", user).value_or(-1);
  }
  bool has(uint32_t user, std::string_view uid) {
    // Exactly one row counts: a duplicate gives false just as an absent entry or a failed query
    // does.
    return db().count(ctx(), "SELECT count(*) FROM histories WHERE user_id = ? AND target_uid = ?", user, uid)
               .value_or(-1) == 1;
  }
  std::vector<std::string> ids(const std::string& query, const std::string& token) {
    auto r = api_->get(kHistory + query, token);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    // The parsed document needs a name: the loop refers into it, and a temporary at the head of
    // that chain could be gone before the first pass.
    const auto body = parseJson(r.body);
    for (const auto& item : body.at("data").at("items").as_array())
      out.emplace_back(item.at("id").as_string());
    return out;
  }
};

TEST_F(HistoryTest, RepeatViewMovesTheEntryToTheFront) {
  seed(kUserA, 3);
  // Read before the post and in whole seconds, so the new time may equal it; hence the check for
  // at least, not greater.
  const int64_t before = std::time(nullptr);
  EXPECT_EQ(api_->post(kHistory, viewBody("t1"), tokenA_).body, kOK);
  auto r = api_->get(kHistory, tokenA_);
  auto data = parseJson(r.body).at("data");
  ASSERT_EQ(data.at("items").as_array().size(), 3u);
  auto first = data.at("items").at(0);
  EXPECT_EQ(first.at("id").as_string(), "t1");
  EXPECT_GE(first.at("viewed_at").as_int64(), before);
  EXPECT_EQ(data.at("total").as_int64(), 3);
  EXPECT_EQ(ids("", tokenA_), (std::vector<std::string>{"t1", "t3", "t2"}));
  // The raw text also pins the field order and shows that t2 kept its time of 2.
  EXPECT_TRUE(r.body.ends_with(R"({"id":"t2","viewed_at":2}],"last_page":1,"total":3}})")) << r.body;
}

TEST_F(HistoryTest, KeepsAtMostTwoThousandEntries) {
  seed(kUserA, 2000);
  EXPECT_EQ(api_->post(kHistory, viewBody("new"), tokenA_).body, kOK);
  // 2000 seeded and one new make 2001, so one goes: t1, the oldest.
  EXPECT_EQ(count(kUserA), 2000);
  EXPECT_FALSE(has(kUserA, "t1"));
  EXPECT_TRUE(has(kUserA, "t2"));
  EXPECT_EQ(ids("?per_page=1", tokenA_), std::vector<std::string>{"new"});

  // A view of a target already held adds nothing, so nothing is trimmed.
  EXPECT_EQ(api_->post(kHistory, viewBody("t2"), tokenA_).body, kOK);
  EXPECT_EQ(count(kUserA), 2000);
  // t3 is now the oldest, so it is the entry a needless trim would take.
  EXPECT_TRUE(has(kUserA, "t3"));
  EXPECT_EQ(ids("?per_page=2", tokenA_), (std::vector<std::string>{"t2", "new"}));
}

TEST_F(HistoryTest, TrimRemovesEveryEntryBeyondTheLimit) {
  seed(kUserA, 2005);  // more than the limit, written by other means
  EXPECT_EQ(api_->post(kHistory, viewBody("new"), tokenA_).body, kOK);
  // 2005 and one new make 2006, six too many: t1 to t6 go, and t7 is the oldest left.
  EXPECT_EQ(count(kUserA), 2000);
  EXPECT_FALSE(has(kUserA, "t6"));
  EXPECT_TRUE(has(kUserA, "t7"));
}

TEST_F(HistoryTest, PagingOfTheList) {
  EXPECT_EQ(api_->get(kHistory, tokenA_).body, R"({"data":{"items":[],"last_page":1,"total":0}})");
  seed(kUserA, 30);
  auto first = api_->get(kHistory, tokenA_);
  auto data = parseJson(first.body).at("data");
  // Without per_page a page holds 24, so 30 entries fill two: t30 to t7, then t6 to t1.
  EXPECT_EQ(data.at("items").as_array().size(), 24u);
  EXPECT_EQ(data.at("last_page").as_int64(), 2);
  EXPECT_EQ(data.at("total").as_int64(), 30);
  EXPECT_EQ(ids("?page=2", tokenA_).size(), 6u);
  EXPECT_EQ(ids("?page=2", tokenA_).front(), "t6");
  // 101 is over the maximum and falls back to the default of 24 rather than to 100; page 0 reads
  // as the first page.
  EXPECT_EQ(ids("?per_page=101", tokenA_).size(), 24u);
  EXPECT_EQ(ids("?page=0", tokenA_).front(), "t30");
  EXPECT_EQ(ids("?per_page=100", tokenA_).size(), 30u);
}

TEST_F(HistoryTest, RemoveAndClearTouchOnlyTheUsersOwn) {
  seed(kUserA, 3);
  seed(kUserB, 2);
  EXPECT_EQ(api_->del(kHistory + "/t2", tokenA_).body, kOK);
  EXPECT_EQ(api_->del(kHistory + "/absent", tokenA_).body, kOK);
  EXPECT_EQ(ids("", tokenA_), (std::vector<std::string>{"t3", "t1"}));
  // Both users hold a t2, so a removal that went by target alone would show here.
  EXPECT_EQ(ids("", tokenB_), (std::vector<std::string>{"t2", "t1"}));

  EXPECT_EQ(api_->del(kHistory, tokenA_).body, kOK);
  EXPECT_EQ(count(kUserA), 0);
  EXPECT_EQ(count(kUserB), 2);
  EXPECT_EQ(api_->del(kHistory, tokenA_).body, kOK);  // already empty
  EXPECT_EQ(api_->post(kHistory, viewBody("t9"), tokenB_).body, kOK);
  EXPECT_EQ(count(kUserA), 0);
}

class HistoryIsolationTest : public HistoryTest,
                             public testing::WithParamInterface<testing_support::Acting> {};

// The actor sits at the limit; the other user holds both the oldest entry of all (the first a trim
// that leaks would take) and the newest (the first a list that leaks would show).
TEST_P(HistoryIsolationTest, NeitherSeesCountsTrimsNorRemovesTheOthersEntries) {
  const auto [actor, other] = sides(GetParam());
  seed(actor.id, 2000);
  exec(
      "INSERT INTO histories (viewed_at, user_id, target_uid) VALUES (0, ?, 'o-old'), (3000, ?, 't2000'), "
      "(5000, ?, 'o-new')",
      other.id, other.id, other.id);
  // Kept as raw text and compared at the end, so any change to the other user's entries, times or
  // total shows.
  const std::string othersList = api_->get(kHistory, other.token).body;
  EXPECT_EQ(ids("", other.token), (std::vector<std::string>{"o-new", "t2000", "o-old"}));

  auto first = parseJson(api_->get(kHistory + "?per_page=1", actor.token).body).at("data");
  EXPECT_EQ(first.at("items").at(0).at("id").as_string(), "t2000");
  EXPECT_EQ(first.at("total").as_int64(), 2000);

  // Each new target puts the actor past the limit, so each is followed by a trim.
  for (const char* uid : {"new", "o-new"})
    EXPECT_EQ(api_->post(kHistory, viewBody(uid), actor.token).body, kOK);
  // The actor doesn't hold o-new, so it counts as new although the other user has it: the first
  // post pushes out t1, the second t2.
  EXPECT_EQ(count(actor.id), 2000);
  EXPECT_FALSE(has(actor.id, "t2"));
  EXPECT_TRUE(has(actor.id, "t3"));

  for (const char* uid : {"t2000", "o-old"})
    EXPECT_EQ(api_->del(kHistory + "/" + uid, actor.token).body, kOK) << uid;
  // Only t2000 was the actor's to remove, so 2000 becomes 1999; o-old belongs to the other user
  // and is answered with ok all the same.
  EXPECT_EQ(count(actor.id), 1999);
  EXPECT_EQ(api_->del(kHistory, actor.token).body, kOK);
  EXPECT_EQ(count(actor.id), 0);

  EXPECT_EQ(api_->get(kHistory, other.token).body, othersList);
}

INSTANTIATE_TEST_SUITE_P(BothWays, HistoryIsolationTest, testing_support::kBothDirections,
                         testing_support::actingName);

TEST_F(HistoryTest, RecordRefusals) {
  for (std::string body : {R"({"target_uid":""})", R"({"target_uid":7})", "{}", ""}) {
    auto r = api_->post(kHistory, body, tokenA_);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"error":"invalid request"})") << body;
  }
  // The body is valid here, so only the absent token can cause the refusal.
  auto none = api_->post(kHistory, viewBody("t1"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"error":"missing token"})");
  EXPECT_EQ(count(kUserA), 0);
}

}  // namespace
