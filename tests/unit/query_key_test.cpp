// The cache key of a list request is made of every field of its normalised query record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cache/key.h"
#include "dto/query.h"

namespace {

// Normalises before building the key, the step that gives equivalent queries one key. The query is
// taken by value, so the caller's copy keeps its raw fields.
template <class Q>
std::string keyOf(Q q) {
  q.Normalize();
  return cache::keyOf(q.fields());
}

template <class Q>
using Changes = std::vector<std::pair<std::string, std::function<void(Q&)>>>;

// The default query and each one-field change of it: every key differs from every other. The
// changes use the same value where they can, so a key that lost a field's place would collide.
template <class Q>
void expectDistinctKeys(const Changes<Q>& changes) {
  // Maps a key to the name of the change that produced it. It starts with the default query, so a
  // field left out of the key collides with that entry.
  std::map<std::string, std::string> seen{{keyOf(Q{}), "the default query"}};
  for (const auto& [name, change] : changes) {
    Q q;
    change(q);
    // emplace leaves an existing entry alone and returns it, so on a collision the message can
    // name the earlier holder of the key.
    auto [at, added] = seen.emplace(keyOf(q), name);
    EXPECT_TRUE(added) << name << " has the key of " << at->second;
  }
}

// Pairs of queries that normalise to the same record: one key each pair.
template <class Q>
void expectSameKeys(const Changes<Q>& pairs) {
  // Entries are read two at a time, so a pair must stand side by side in the list.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    Q a, b;
    pairs[i].second(a);
    pairs[i + 1].second(b);
    EXPECT_EQ(keyOf(a), keyOf(b)) << pairs[i].first << " vs " << pairs[i + 1].first;
  }
}

TEST(QueryKeyTest, EachArticleQueryFieldChangesTheKey) {
  // The values have to survive normalisation, or the change would vanish before the key is built:
  // 2 lies within the ranges for Size and Images, and a non-empty Sort is kept. {2}, {2, 2} and
  // {3} check that both the length and the content of the list reach the key.
  expectDistinctKeys<dto::ArticleQuery>({
      {"Page", [](auto& q) { q.Page = 2; }},
      {"Size", [](auto& q) { q.Size = 2; }},
      {"Collection", [](auto& q) { q.Collection = "2"; }},
      {"Season", [](auto& q) { q.Season = "2"; }},
      {"Year", [](auto& q) { q.Year = 2; }},
      {"Sort", [](auto& q) { q.Sort = "2"; }},
      {"Images", [](auto& q) { q.Images = 2; }},
      {"Locale", [](auto& q) { q.Locale = "2"; }},
      {"BrandIDs one", [](auto& q) { q.BrandIDs = {2}; }},
      {"BrandIDs two",
       [](auto& q) {
         q.BrandIDs = {2, 2};
       }},
      {"BrandIDs other", [](auto& q) { q.BrandIDs = {3}; }},
      {"Collection and Season", [](auto& q) { q.Collection = q.Season = "2"; }},
  });
}

TEST(QueryKeyTest, EachBrandQueryFieldChangesTheKey) {
  // Metric cannot use "2" like the other text fields: an unknown metric is normalised to "images"
  // and would share the default query's key.
  expectDistinctKeys<dto::BrandQuery>({
      {"Letter", [](auto& q) { q.Letter = "2"; }},
      {"Keyword", [](auto& q) { q.Keyword = "2"; }},
      {"Page", [](auto& q) { q.Page = 2; }},
      {"Size", [](auto& q) { q.Size = 2; }},
      {"Featured", [](auto& q) { q.Featured = true; }},
      {"Metric", [](auto& q) { q.Metric = "shows"; }},
      {"Limit", [](auto& q) { q.Limit = 2; }},
      {"Locale", [](auto& q) { q.Locale = "2"; }},
      {"Letter and Keyword", [](auto& q) { q.Letter = q.Keyword = "2"; }},
  });
}

TEST(QueryKeyTest, EachStreetSnapQueryFieldChangesTheKey) {
  // City and Sort both take "2", so their keys differ only if the key shows which field holds the
  // value.
  expectDistinctKeys<dto::StreetSnapQuery>({
      {"Page", [](auto& q) { q.Page = 2; }},
      {"Size", [](auto& q) { q.Size = 2; }},
      {"Year", [](auto& q) { q.Year = 2; }},
      {"City", [](auto& q) { q.City = "2"; }},
      {"Sort", [](auto& q) { q.Sort = "2"; }},
      {"Images", [](auto& q) { q.Images = 2; }},
      {"Locale", [](auto& q) { q.Locale = "2"; }},
  });
}

TEST(QueryKeyTest, QueriesThatNormaliseAlikeShareAKey) {
  // Page 0 rises to 1 and 13 images are cut to 12, but size 101 falls back to the default of 24,
  // not to the maximum of 100.
  expectSameKeys<dto::ArticleQuery>({
      {"page 0", [](auto& q) { q.Page = 0; }},
      {"page 1", [](auto& q) { q.Page = 1; }},
      {"size 101", [](auto& q) { q.Size = 101; }},
      {"size 24", [](auto& q) { q.Size = 24; }},
      {"images 13", [](auto& q) { q.Images = 13; }},
      {"images 12", [](auto& q) { q.Images = 12; }},
      {"no sort", [](auto& q) { q.Sort = ""; }},
      {"sort newest", [](auto& q) { q.Sort = "newest"; }},
  });
  // "SHOWS" does not match "shows", since case counts, so it ends as "images". Limit 0 becomes
  // 200, not an empty list.
  expectSameKeys<dto::BrandQuery>({
      {"size 501", [](auto& q) { q.Size = 501; }},
      {"size 30", [](auto& q) { q.Size = 30; }},
      {"metric SHOWS", [](auto& q) { q.Metric = "SHOWS"; }},
      {"metric images", [](auto& q) { q.Metric = "images"; }},
      {"limit 0", [](auto& q) { q.Limit = 0; }},
      {"limit 200", [](auto& q) { q.Limit = 200; }},
  });
  // The default sort here is image_count, where articles use newest. Negative pages and image
  // counts rise to the lowest allowed value, 1 and 0.
  expectSameKeys<dto::StreetSnapQuery>({
      {"page -3", [](auto& q) { q.Page = -3; }},
      {"page 1", [](auto& q) { q.Page = 1; }},
      {"images -1", [](auto& q) { q.Images = -1; }},
      {"images 0", [](auto& q) { q.Images = 0; }},
      {"no sort", [](auto& q) { q.Sort = ""; }},
      {"sort image_count", [](auto& q) { q.Sort = "image_count"; }},
  });
}

}  // namespace
