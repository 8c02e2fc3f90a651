/*
 * Keeps each user's favorites in the favorites table, one SQL statement per call. Reads return the
 * database's result straight to the caller. Writes go through retryIdempotent, which fits because
 * each leaves the same rows behind however often it runs. All user-scoped statements are wrapped
 * in database::ReadYourWrites.
 */
#include "repository/favorite.h"

#include "dto/page_offset.h"
#include "repository/write.h"

namespace repository {

namespace {

// Holds nothing but the shared database handle, so every method is const and no call depends on an
// earlier one.
class favoriteRepository final : public FavoriteRepository {
 public:
  explicit favoriteRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<std::vector<model::Favorite>, database::Error> ListPaged(const call::Context& ctx,
                                                                         uint32_t userID, int64_t page,
                                                                         int64_t perPage) const override {
    return db_->query<model::Favorite>(
        ctx,
        database::ReadYourWrites(
            "SELECT * FROM favorites WHERE user_id = ? ORDER BY created_at DESC LIMIT ? OFFSET ?"),
        userID, perPage, dto::pageOffset(page, perPage));
  }

  std::expected<int64_t, database::Error> CountByUser(const call::Context& ctx,
                                                      uint32_t userID) const override {
    return db_->count(ctx, database::ReadYourWrites("SELECT count(*) FROM favorites WHERE user_id = ?"),
                      userID);
  }

  // A second run after a first that took effect meets the duplicate key and changes nothing, so
  // the retry can't add a second row. The stored title, cover and brand therefore stay those of
  // the first add, even when the new row carries others.
  std::expected<void, database::Error> Add(const call::Context& ctx,
                                           const model::Favorite& row) const override {
    // The no-op update keeps the first stored row of a target as it is.
    return retryIdempotent([&] {
      return written(db_->exec(
          ctx,
          database::ReadYourWrites(
              "INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, "
              "brand) VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE id = id"),
          row.CreatedAt, row.UserID, row.TargetType, row.TargetUID, row.Title, row.Cover, row.Brand));
    });
  }

  // Matches on user and target uid alone; target_type plays no part. Repeating the delete finds no
  // row left and ends in the same state.
  std::expected<void, database::Error> Remove(const call::Context& ctx, uint32_t userID,
                                              std::string_view targetUID) const override {
    return retryIdempotent([&] {
      return written(db_->exec(
          ctx, database::ReadYourWrites("DELETE FROM favorites WHERE user_id = ? AND target_uid = ?"), userID,
          targetUID));
    });
  }

  std::expected<std::vector<std::string>, database::Error> FilterExisting(
      const call::Context& ctx, uint32_t userID, const std::vector<std::string>& ids) const override {
    // An empty IN list is not valid SQL, so no ids means an empty result without a statement.
    if (ids.empty()) return std::vector<std::string>{};
    // The result follows the database's order, not that of ids, and targets the user lacks are
    // simply absent; callers should test membership rather than match positions.
    return db_->query<std::string>(
        ctx,
        database::ReadYourWrites("SELECT target_uid FROM favorites WHERE user_id = ? AND target_uid IN ?"),
        userID, ids);
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<FavoriteRepository> NewFavoriteRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<favoriteRepository>(std::move(db));
}

}  // namespace repository
