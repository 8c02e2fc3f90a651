/*
 * Checks two rules applied to catalogue data: which byte strings count as storable text, and which
 * image rows are shown to clients. Both are driven by tables of input and expected result, and
 * image lists are compared as one rendered string so that order, duplicates and a missing list all
 * show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/utf8mb4.h"
#include "service/images.h"

namespace {

// Overlong forms are refused even where the value is valid: E0 9F BF would decode to U+07FF, which
// fits in two bytes. F4 8F BF BF is the last code point allowed, and F4 90 80 80 lies just above
// it.
TEST(StorableText, FollowsMariaDbUtf8mb4) {
  struct Case {
    std::string text;
    bool storable;
  } cases[] = {
      {"", true},
      {"Paris", true},
      {std::string("nul\0byte", 8), true},
      {"中文 ünï 😀", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xED\xA0\x80", true},      // an encoded surrogate: MariaDB stores it
      {"\xFF", false},
      {"\xC3", false},  // truncated
      {"Par\xC3", false},
      {"\xC0\x80", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},
      {"\xE4\x41\x41", false},  // bad continuation
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(repository::storableText(c.text), c.storable) << c.text;
}

// A row type known only to this test; the service functions accept it as it is, by its Image and
// Name fields.
struct Row {
  std::string Image;
  std::string Name;
};

// A missing list gives "null" and an empty one would give "", so the two cannot be confused.
std::string render(const service::PublicImages& images) {
  if (!images) return "null";
  std::string out;
  for (const auto& i : *images) out += i.Image + ":" + i.Name + " ";
  return out;
}

TEST(PreviewImages, DropsTheCoverAndKeepsTheFirstOnes) {
  auto rows = [] {
    return std::vector<Row>{{"a", "1"},         {"cover", "c"}, {"b", "2"},
                            {"cover", "again"}, {"c", "3"},     {"", "blank"}};
  };
  struct Case {
    std::string cover;
    size_t limit;
    std::string want;
  } cases[] = {
      {"cover", 6, "a:1 b:2 c:3 :blank "},
      {"cover", 2, "a:1 b:2 "},
      {"", 6, "a:1 cover:c b:2 cover:again c:3 :blank "},  // no cover: nothing left out
      {"COVER", 1, "a:1 "},                                // compared byte for byte
      {"cover", 0, "null"},
  };
  // The limit counts rows after the cover is taken out: with limit 2 the result is a and b,
  // although b is the third row. When nothing is left, the result is no list rather than an empty
  // one.
  for (const auto& c : cases) {
    auto r = rows();
    EXPECT_EQ(render(service::previewImages(r, c.cover, c.limit)), c.want) << c.cover << " " << c.limit;
  }
  std::vector<Row> onlyCover{{"cover", "c"}};
  EXPECT_EQ(render(service::previewImages(onlyCover, "cover", 6)), "null");
  std::vector<Row> none;
  EXPECT_EQ(render(service::toPublicImages(none)), "null");
  auto all = rows();
  EXPECT_EQ(render(service::toPublicImages(all)), "a:1 cover:c b:2 cover:again c:3 :blank ");
}

}  // namespace
