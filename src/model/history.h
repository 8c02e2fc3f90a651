#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// The latest view of one target by one user.
struct History {
  uint32_t ID = 0;
  uint32_t ViewedAt = 0;
  uint32_t UserID = 0;
  std::string TargetUID;

  static constexpr auto Columns() {
    using database::col;
    using R = History;
    return std::tuple{col("id", &R::ID), col("viewed_at", &R::ViewedAt), col("user_id", &R::UserID),
                      col("target_uid", &R::TargetUID)};
  }
};

}  // namespace model
