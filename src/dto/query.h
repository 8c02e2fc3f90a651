#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace dto {

/// Rows per page of the catalogue lists; their routes take no page-size parameter.
inline constexpr int64_t kArticlePageSize = 24;
inline constexpr int64_t kBrandPageSize = 30;
inline constexpr int64_t kStreetSnapPageSize = 24;
/// The largest page a query record keeps; a larger one falls back to the page size above.
inline constexpr int64_t kMaxArticlePageSize = 100;
inline constexpr int64_t kMaxBrandPageSize = 500;
inline constexpr int64_t kMaxStreetSnapPageSize = 100;
/// Brands in a ranking (the brand list's "limit"): the default and the most.
inline constexpr int64_t kBrandRankLimit = 200;
inline constexpr int64_t kMaxBrandRankLimit = 500;
/// Preview images on each entry of the runway-look and street-snap lists.
inline constexpr int64_t kPreviewImages = 6;

// fields() gives every field in order: the cache key of a list request is made of it, so a filter
// added to a record changes the key by itself. Its structured binding stops the build when a field
// is added to the record but not to fields().

/// A runway-look list request.
struct ArticleQuery {
  int64_t Page = 1;
  int64_t Size = kArticlePageSize;
  std::string Collection;
  std::string Season;
  int64_t Year = 0;
  std::string Sort;
  int64_t Images = kPreviewImages;
  std::string Locale;
  std::vector<uint32_t> BrandIDs;

  /// Page at least 1, Size 1 to 100 (else 24), Images clamped to 0 to 12, Sort "newest" when empty.
  void Normalize();
  int64_t Offset() const;
  auto fields() const {
    const auto& [page, size, collection, season, year, sort, images, locale, brandIDs] = *this;
    return std::tie(page, size, collection, season, year, sort, images, locale, brandIDs);
  }
};

/// A brand list request.
struct BrandQuery {
  std::string Letter;
  std::string Keyword;
  int64_t Page = 1;
  int64_t Size = kBrandPageSize;
  bool Featured = false;
  std::string Metric;
  int64_t Limit = kBrandRankLimit;
  std::string Locale;

  /// Page at least 1, Size 1 to 500 (else 30), Metric "shows" or "images", Limit 1 to 500 (else 200).
  void Normalize();
  int64_t Offset() const;
  auto fields() const {
    const auto& [letter, keyword, page, size, featured, metric, limit, locale] = *this;
    return std::tie(letter, keyword, page, size, featured, metric, limit, locale);
  }
};

/// A street-snap list request.
struct StreetSnapQuery {
  int64_t Page = 1;
  int64_t Size = kStreetSnapPageSize;
  int64_t Year = 0;
  std::string City;
  std::string Sort;
  int64_t Images = kPreviewImages;
  std::string Locale;  ///< read by nothing yet, but kept in the key like every field

  /// Page at least 1, Size 1 to 100 (else 24), Images clamped to 0 to 12, Sort "image_count" when empty.
  void Normalize();
  int64_t Offset() const;
  auto fields() const {
    const auto& [page, size, year, city, sort, images, locale] = *this;
    return std::tie(page, size, year, city, sort, images, locale);
  }
};

}  // namespace dto
