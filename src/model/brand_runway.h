/*
 * Describes a runway look as stored, its images, and the look as read together with its brand's
 * names. Each struct has plain members with defaults and a Columns() tuple that ties column names
 * to member pointers, so database code can reach the members by column name. Images refer to their
 * look through RunwayID, and looks to their brand through BrandID.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// One runway look: a brand's collection for one season of one year.
struct BrandRunway {
  uint32_t ID = 0;
  std::string TitleEn;
  std::string TitleCn;
  std::string DescriptionEn;
  std::string DescriptionCn;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;
  uint8_t IsDeleted = 0;
  // A number of its own: nothing in this struct derives it from the BrandRunwayImage rows. The
  // type stops at 65535.
  uint16_t ImageCount = 0;
  uint32_t BrandID = 0;
  uint16_t Year = 0;
  std::string Cover;
  std::string SourceURL;
  std::string CollectionType;
  std::string Season;
  std::string SeasonCode;  ///< "FW", "PF", "SS", "RES" rank looks within a year

  static constexpr auto Columns() {
    using database::col;
    using R = BrandRunway;
    // The compiler does not check the strings against the member names: a renamed column must be
    // changed here by hand.
    return std::tuple{col("id", &R::ID),
                      col("title_en", &R::TitleEn),
                      col("title_cn", &R::TitleCn),
                      col("description_en", &R::DescriptionEn),
                      col("description_cn", &R::DescriptionCn),
                      col("created_at", &R::CreatedAt),
                      col("updated_at", &R::UpdatedAt),
                      col("is_deleted", &R::IsDeleted),
                      col("image_count", &R::ImageCount),
                      col("brand_id", &R::BrandID),
                      col("year", &R::Year),
                      col("cover", &R::Cover),
                      col("source_url", &R::SourceURL),
                      col("collection_type", &R::CollectionType),
                      col("season", &R::Season),
                      col("season_code", &R::SeasonCode)};
  }
};

// One image of a look. It carries its own deletion mark, so setting IsDeleted on a look does not
// by itself mark the images.
struct BrandRunwayImage {
  uint32_t ID = 0;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;
  uint8_t IsDeleted = 0;
  std::string Image;
  uint32_t RunwayID = 0;
  // Repeats the brand that the look holds in BrandRunway::BrandID; the two are separate members
  // and can differ.
  uint32_t BrandID = 0;
  std::string Name;
  uint32_t SortOrder = 0;

  static constexpr auto Columns() {
    using database::col;
    using R = BrandRunwayImage;
    return std::tuple{col("id", &R::ID),
                      col("created_at", &R::CreatedAt),
                      col("updated_at", &R::UpdatedAt),
                      col("is_deleted", &R::IsDeleted),
                      col("image", &R::Image),
                      col("runway_id", &R::RunwayID),
                      col("brand_id", &R::BrandID),
                      col("name", &R::Name),
                      col("sort_order", &R::SortOrder)};
  }
};

/// A look joined with its brand's names (brand_name_en, brand_name_cn). Columns a statement does
/// not select stay empty; names of a missing brand read as empty.
struct RunwayRow {
  uint32_t ID = 0;
  uint32_t BrandID = 0;
  std::string TitleEn;
  std::string TitleCn;
  std::string DescriptionEn;
  std::string DescriptionCn;
  std::string Cover;
  uint16_t Year = 0;
  uint16_t ImageCount = 0;
  std::string CollectionType;
  std::string Season;
  std::string SeasonCode;
  // This type has neither updated_at nor is_deleted, so a row cannot show that its look is
  // deleted; the statement has to filter on that.
  uint32_t CreatedAt = 0;
  std::string SourceURL;
  std::string BrandNameEn;
  std::string BrandNameCn;

  static constexpr auto Columns() {
    using database::col;
    using R = RunwayRow;
    // The order is not BrandRunway's: brand_id is second here and tenth there, so a position in
    // one tuple does not carry over to the other.
    return std::tuple{col("id", &R::ID),
                      col("brand_id", &R::BrandID),
                      col("title_en", &R::TitleEn),
                      col("title_cn", &R::TitleCn),
                      col("description_en", &R::DescriptionEn),
                      col("description_cn", &R::DescriptionCn),
                      col("cover", &R::Cover),
                      col("year", &R::Year),
                      col("image_count", &R::ImageCount),
                      col("collection_type", &R::CollectionType),
                      col("season", &R::Season),
                      col("season_code", &R::SeasonCode),
                      col("created_at", &R::CreatedAt),
                      col("source_url", &R::SourceURL),
                      col("brand_name_en", &R::BrandNameEn),
                      col("brand_name_cn", &R::BrandNameCn)};
  }
};

}  // namespace model
