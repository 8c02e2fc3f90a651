/*
 * Pins down how the three list queries repair out-of-range fields and how a page number becomes a
 * row offset. The tests fill a query, call Normalize and compare the fields with a table of wanted
 * values; the offset test skips Normalize on purpose, so raw page numbers reach the calculation.
 */
#include "dto/query.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ArticleQuery, Normalize) {
  struct Case {
    int64_t page, size, images;
    const char* sort;
    int64_t wantPage, wantSize, wantImages;
    const char* wantSort;
  };
  // A size outside 1 to 100 becomes 24, while images are clamped into 0 to 12, so 13 gives 12 and
  // -1 gives 0. A sort of one blank is not empty and stays.
  const Case cases[] = {
      {1, 24, 6, "", 1, 24, 6, "newest"},     {0, 0, -1, "oldest", 1, 24, 0, "oldest"},
      {-3, -5, 13, "", 1, 24, 12, "newest"},  {7, 101, 12, "x", 7, 24, 12, "x"},
      {kMax, 100, 0, " ", kMax, 100, 0, " "}, {2, 1, 3, "", 2, 1, 3, "newest"},
  };
  for (const auto& c : cases) {
    dto::ArticleQuery q;
    q.Page = c.page;
    q.Size = c.size;
    q.Images = c.images;
    q.Sort = c.sort;
    // The blanks must survive, as Normalize does not trim this field.
    q.Collection = " coll ";
    q.Normalize();
    EXPECT_EQ(q.Page, c.wantPage);
    EXPECT_EQ(q.Size, c.wantSize) << c.size;
    EXPECT_EQ(q.Images, c.wantImages) << c.images;
    EXPECT_EQ(q.Sort, c.wantSort);
    EXPECT_EQ(q.Collection, " coll ");
    // Normalising a second time must change nothing, so a caller may repeat it.
    dto::ArticleQuery again = q;
    again.Normalize();
    EXPECT_EQ(again.Page, q.Page);
    EXPECT_EQ(again.Size, q.Size);
    EXPECT_EQ(again.Images, q.Images);
    EXPECT_EQ(again.Sort, q.Sort);
  }
}

TEST(StreetSnapQuery, Normalize) {
  struct Case {
    int64_t size, images;
    const char* sort;
    int64_t wantSize, wantImages;
    const char* wantSort;
  };
  const Case cases[] = {
      {0, -1, "", 24, 0, "image_count"},
      {-5, 13, "newest", 24, 12, "newest"},
      {101, 6, "", 24, 6, "image_count"},
      {100, 12, "", 100, 12, "image_count"},
  };
  for (const auto& c : cases) {
    dto::StreetSnapQuery q;
    q.Page = 0;
    q.Size = c.size;
    q.Images = c.images;
    q.Sort = c.sort;
    q.Normalize();
    EXPECT_EQ(q.Page, 1);
    EXPECT_EQ(q.Size, c.wantSize) << c.size;
    EXPECT_EQ(q.Images, c.wantImages) << c.images;
    EXPECT_EQ(q.Sort, c.wantSort);
  }
}

TEST(BrandQuery, Normalize) {
  struct Case {
    int64_t size, limit;
    const char* metric;
    int64_t wantSize, wantLimit;
    const char* wantMetric;
  };
  // Sizes and limits run to 500 here, with defaults of 30 and 200. The metric must match exactly:
  // " shows" with its blank falls back to "images".
  const Case cases[] = {
      {0, 0, "shows", 30, 200, "shows"},     {501, 501, "SHOWS", 30, 200, "images"},
      {500, 500, "", 500, 500, "images"},    {1, 1, "images", 1, 1, "images"},
      {-1, -1, " shows", 30, 200, "images"},
  };
  for (const auto& c : cases) {
    dto::BrandQuery q;
    q.Page = -3;
    q.Size = c.size;
    q.Limit = c.limit;
    q.Metric = c.metric;
    q.Letter = "other";
    q.Normalize();
    EXPECT_EQ(q.Page, 1);
    EXPECT_EQ(q.Size, c.wantSize) << c.size;
    EXPECT_EQ(q.Limit, c.wantLimit) << c.limit;
    EXPECT_EQ(q.Metric, c.wantMetric) << c.metric;
    EXPECT_EQ(q.Letter, "other");
  }
}

TEST(QueryOffset, PagesAndOverflow) {
  struct Case {
    int64_t page, size, want;
  };
  // The offset is (page - 1) x size, so page 3 of 24 starts at 48. One page past the last that
  // fits, the product would exceed 64 bits, and the largest value is returned in its place.
  const Case cases[] = {
      {1, 24, 0},
      {3, 24, 48},
      {2, 500, 500},
      {kMax / 24 + 1, 24, kMax / 24 * 24},  // the last page that still fits
      {kMax / 24 + 2, 24, kMax},            // saturates instead of wrapping
      {kMax, 500, kMax},
      {0, 24, 0},  // before Normalize: never negative
      {-3, 24, 0},
  };
  for (const auto& c : cases) {
    // The three query types run through the same table, so their offsets must agree on overflow
    // and on pages below 1.
    dto::ArticleQuery a;
    a.Page = c.page;
    a.Size = c.size;
    EXPECT_EQ(a.Offset(), c.want) << c.page << " x " << c.size;
    dto::BrandQuery b;
    b.Page = c.page;
    b.Size = c.size;
    EXPECT_EQ(b.Offset(), c.want);
    dto::StreetSnapQuery s;
    s.Page = c.page;
    s.Size = c.size;
    EXPECT_EQ(s.Offset(), c.want);
  }
}

}  // namespace
