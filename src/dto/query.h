#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dto {

// Offset() saturates at INT64_MAX when (Page - 1) x Size does not fit, and is never negative.
// Used as a LIMIT offset, INT64_MAX lies beyond any table, so such a page reads as empty.

/// A runway-look list request.
struct ArticleQuery {
  int64_t Page = 1;
  int64_t Size = 24;
  std::string Collection;
  std::string Season;
  int64_t Year = 0;
  std::string Sort;
  int64_t Images = 6;
  std::string Locale;
  std::vector<uint32_t> BrandIDs;

  /// Page at least 1, Size 1 to 100 (else 24), Images clamped to 0 to 12, Sort "newest" when empty.
  void Normalize();
  int64_t Offset() const;
};

/// A brand list request.
struct BrandQuery {
  std::string Letter;
  std::string Keyword;
  int64_t Page = 1;
  int64_t Size = 30;
  bool Featured = false;
  std::string Metric;
  int64_t Limit = 200;
  std::string Locale;

  /// Page at least 1, Size 1 to 500 (else 30), Metric "shows" or "images", Limit 1 to 500 (else 200).
  void Normalize();
  int64_t Offset() const;
};

/// A street-snap list request.
struct StreetSnapQuery {
  int64_t Page = 1;
  int64_t Size = 24;
  int64_t Year = 0;
  std::string City;
  std::string Sort;
  int64_t Images = 6;
  std::string Locale;

  /// Page at least 1, Size 1 to 100 (else 24), Images clamped to 0 to 12, Sort "image_count" when empty.
  void Normalize();
  int64_t Offset() const;
};

}  // namespace dto
