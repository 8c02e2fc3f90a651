/*
 * Holds a set of street photographs and its images as two row types, each tying column names to
 * members through Columns(). An image belongs to its set through SnapID; year and city are kept on
 * the set alone.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// Photographs taken in one city in one year.
struct StreetSnap {
  uint32_t ID = 0;
  std::string Title;
  uint16_t Year = 0;
  std::string City;
  std::string Cover;
  std::string SourceURL;
  // Nothing in this struct derives the number from the StreetSnapImage rows; it is a stored value,
  // at most 65535.
  uint16_t ImageCount = 0;
  uint8_t IsDeleted = 0;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;

  static constexpr auto Columns() {
    using database::col;
    using R = StreetSnap;
    return std::tuple{col("id", &R::ID),
                      col("title", &R::Title),
                      col("year", &R::Year),
                      col("city", &R::City),
                      col("cover", &R::Cover),
                      col("source_url", &R::SourceURL),
                      col("image_count", &R::ImageCount),
                      col("is_deleted", &R::IsDeleted),
                      col("created_at", &R::CreatedAt),
                      col("updated_at", &R::UpdatedAt)};
  }
};

// One photograph of a set. Its city and year are found by following SnapID to the StreetSnap row.
struct StreetSnapImage {
  uint32_t ID = 0;
  uint32_t SnapID = 0;
  std::string Image;
  std::string Name;
  uint32_t SortOrder = 0;
  // Marks this image alone; the set has a mark of its own.
  uint8_t IsDeleted = 0;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;

  static constexpr auto Columns() {
    using database::col;
    using R = StreetSnapImage;
    return std::tuple{col("id", &R::ID),
                      col("snap_id", &R::SnapID),
                      col("image", &R::Image),
                      col("name", &R::Name),
                      col("sort_order", &R::SortOrder),
                      col("is_deleted", &R::IsDeleted),
                      col("created_at", &R::CreatedAt),
                      col("updated_at", &R::UpdatedAt)};
  }
};

}  // namespace model
