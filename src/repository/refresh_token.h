#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "database/db.h"
#include "model/refresh_token.h"

namespace repository {

/// Issued refresh tokens, stored by digest. Rows leave only once they have long expired (DeleteExpired).
class RefreshTokenRepository {
 public:
  virtual ~RefreshTokenRepository() = default;
  /// Inserts the row; the database assigns its id.
  virtual std::expected<void, database::Error> Create(const call::Context& ctx,
                                                      const model::RefreshToken& row) const = 0;
  /// The row with that digest, whatever its state; ErrNotFound if none.
  virtual std::expected<model::RefreshToken, database::Error> FindByHash(const call::Context& ctx,
                                                                         std::string_view digest) const = 0;
  virtual std::expected<void, database::Error> Revoke(const call::Context& ctx, uint64_t id) const = 0;
  /// Revokes every token of the user; the count holds only rows that were not revoked before.
  virtual std::expected<int64_t, database::Error> RevokeAllByUser(const call::Context& ctx,
                                                                  uint32_t userID) const = 0;
  /// Deletes at most `limit` rows, revoked or not, whose expiry (Unix seconds) is before `expiredBefore`,
  /// the oldest first; the number deleted.
  virtual std::expected<int64_t, database::Error> DeleteExpired(const call::Context& ctx,
                                                                uint32_t expiredBefore,
                                                                int64_t limit) const = 0;
};

std::shared_ptr<RefreshTokenRepository> NewRefreshTokenRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
