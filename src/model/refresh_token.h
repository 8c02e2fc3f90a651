#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// One issued refresh token; only its digest is stored.
struct RefreshToken {
  uint64_t ID = 0;
  uint32_t UserID = 0;
  std::string TokenHash;  ///< lower-case hex SHA-256 of the token text
  uint32_t ExpiresAt = 0;
  uint8_t Revoked = 0;  ///< 0 usable, 1 revoked
  std::string UserAgent;
  std::string IP;
  uint32_t CreatedAt = 0;

  /// Not revoked and not yet expired at `now` (Unix seconds); usable during its expiry second.
  bool IsValid(uint32_t now = static_cast<uint32_t>(std::time(nullptr))) const {
    return Revoked == 0 && ExpiresAt >= now;
  }

  static constexpr auto Columns() {
    using database::col;
    using R = RefreshToken;
    return std::tuple{col("id", &R::ID),
                      col("user_id", &R::UserID),
                      col("token_hash", &R::TokenHash),
                      col("expires_at", &R::ExpiresAt),
                      col("revoked", &R::Revoked),
                      col("user_agent", &R::UserAgent),
                      col("ip", &R::IP),
                      col("created_at", &R::CreatedAt)};
  }
};

}  // namespace model
