#include "repository/refresh_token.h"

#include "repository/write.h"

namespace repository {

namespace {

// Every write below is one statement that the server rolls back whole when it picks it as a
// deadlock victim, so running it again is safe.
class refreshTokenRepository final : public RefreshTokenRepository {
 public:
  explicit refreshTokenRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<void, database::Error> Create(const call::Context& ctx,
                                              const model::RefreshToken& row) const override {
    return retryOnLockConflict([&] {
      return written(db_->exec(
          ctx,
          database::ReadYourWrites(
              "INSERT INTO refresh_tokens (user_id, token_hash, expires_at, revoked, user_agent, ip, "
              "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
          row.UserID, row.TokenHash, row.ExpiresAt, row.Revoked, row.UserAgent, row.IP, row.CreatedAt));
    });
  }

  std::expected<model::RefreshToken, database::Error> FindByHash(const call::Context& ctx,
                                                                 std::string_view digest) const override {
    return db_->first<model::RefreshToken>(
        ctx,
        database::ReadYourWrites(
            "SELECT * FROM refresh_tokens WHERE token_hash = ? ORDER BY refresh_tokens.id LIMIT 1"),
        digest);
  }

  std::expected<void, database::Error> Revoke(const call::Context& ctx, uint64_t id) const override {
    return retryIdempotent([&] {
      return written(
          db_->exec(ctx, database::ReadYourWrites("UPDATE refresh_tokens SET revoked = 1 WHERE id = ?"), id));
    });
  }

  std::expected<int64_t, database::Error> RevokeAllByUser(const call::Context& ctx,
                                                          uint32_t userID) const override {
    // The server reports changed rows, not matched ones, so tokens revoked before are not counted.
    auto r = retryOnLockConflict([&] {
      return db_->exec(
          ctx, database::ReadYourWrites("UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ?"), userID);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<int64_t>(r->rowsAffected);
  }

  std::expected<int64_t, database::Error> DeleteExpired(const call::Context& ctx, uint32_t expiredBefore,
                                                        int64_t limit) const override {
    // One short statement by primary key order: rows are issued in about the order they expire, so the
    // scan meets the rows it deletes first and stops at the limit. Replicas that run it at once delete
    // the same rows; the loser of that conflict runs again and finds the next ones.
    auto r = retryOnLockConflict([&] {
      return db_->exec(ctx, "DELETE FROM refresh_tokens WHERE expires_at < ? ORDER BY id LIMIT ?",
                       expiredBefore, limit);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<int64_t>(r->rowsAffected);
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<RefreshTokenRepository> NewRefreshTokenRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<refreshTokenRepository>(std::move(db));
}

}  // namespace repository
