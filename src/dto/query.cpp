/*
 * Brings the three list queries into their allowed ranges and derives row offsets from them.
 * Normalize has to run before Offset or fields() is used, since both take the values as they
 * stand.
 */
#include "dto/query.h"

#include <algorithm>

#include "dto/page_offset.h"

namespace dto {

namespace {

constexpr int64_t kMaxImages = 12;

// An oversized page falls back to the default, not to the maximum: with a maximum of 100 and a
// default of 24, 101 becomes 24.
void normalizePage(int64_t& page, int64_t& size, int64_t maxSize, int64_t defaultSize) {
  if (page < 1) page = 1;
  if (size < 1 || size > maxSize) size = defaultSize;
}

}  // namespace

void ArticleQuery::Normalize() {
  normalizePage(Page, Size, kMaxArticlePageSize, kArticlePageSize);
  Images = std::clamp<int64_t>(Images, 0, kMaxImages);
  // Only an empty Sort is filled in; an unknown value is kept and so reaches the service and the
  // cache key.
  if (Sort.empty()) Sort = "newest";
}

int64_t ArticleQuery::Offset() const { return pageOffset(Page, Size); }

void BrandQuery::Normalize() {
  normalizePage(Page, Size, kMaxBrandPageSize, kBrandPageSize);
  // Unknown and empty metrics all become "images", so they share one cache key.
  if (Metric != "shows") Metric = "images";
  if (Limit < 1 || Limit > kMaxBrandRankLimit) Limit = kBrandRankLimit;
}

int64_t BrandQuery::Offset() const { return pageOffset(Page, Size); }

void StreetSnapQuery::Normalize() {
  normalizePage(Page, Size, kMaxStreetSnapPageSize, kStreetSnapPageSize);
  Images = std::clamp<int64_t>(Images, 0, kMaxImages);
  if (Sort.empty()) Sort = "image_count";
}

int64_t StreetSnapQuery::Offset() const { return pageOffset(Page, Size); }

}  // namespace dto
