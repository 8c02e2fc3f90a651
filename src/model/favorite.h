#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// One favorite of a user; one row per user and target.
struct Favorite {
  uint32_t ID = 0;
  uint32_t CreatedAt = 0;
  uint32_t UserID = 0;
  std::string TargetType;
  std::string TargetUID;  ///< the target's public ID
  std::string Title;
  std::string Cover;
  std::string Brand;

  static constexpr auto Columns() {
    using database::col;
    using R = Favorite;
    return std::tuple{col("id", &R::ID),
                      col("created_at", &R::CreatedAt),
                      col("user_id", &R::UserID),
                      col("target_type", &R::TargetType),
                      col("target_uid", &R::TargetUID),
                      col("title", &R::Title),
                      col("cover", &R::Cover),
                      col("brand", &R::Brand)};
  }
};

}  // namespace model
