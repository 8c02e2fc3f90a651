/*
 * Records which targets a user viewed and when, and keeps each user's list bounded. Upsert writes
 * the view, counts the user's rows through CountByUser and deletes the surplus, as separate
 * statements in that order. The other methods are single statements on the same table. Writes that
 * can be repeated without changing the outcome use retryIdempotent; the trim doesn't qualify and
 * uses retryOnLockConflict.
 */
#include "repository/history.h"

#include "dto/page_offset.h"
#include "repository/write.h"

namespace repository {

namespace {

class historyRepository final : public HistoryRepository {
 public:
  explicit historyRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<void, database::Error> Upsert(const call::Context& ctx,
                                              const model::History& row) const override {
    // A repeat view hits the duplicate key and takes the new row's viewed_at, so the row count
    // stays the same. Running the statement twice with the same row gives the same result.
    auto recorded = retryIdempotent([&] {
      return written(db_->exec(
          ctx,
          database::ReadYourWrites("INSERT INTO histories (viewed_at, user_id, target_uid) VALUES (?, ?, ?) "
                                   "ON DUPLICATE KEY UPDATE viewed_at = VALUES(viewed_at)"),
          row.ViewedAt, row.UserID, row.TargetUID));
    });
    if (!recorded) return recorded;
    // Counted after the insert so that the new view is included. From here on an error reaches the
    // caller although the view is already stored.
    auto count = CountByUser(ctx, row.UserID);
    if (!count) return std::unexpected(std::move(count.error()));
    // Up to and including 2000 rows nothing is deleted, which spares most calls under the limit
    // the extra statement.
    if (*count <= kHistoryLimit) return {};
    // The oldest entries, deleted in one pass that takes exclusive locks as it reads. Selecting them
    // in a subquery first (shared locks, then exclusive ones on the same rows) made concurrent
    // recordings of one user deadlock each other.
    return retryOnLockConflict([&] {
      // The surplus becomes the LIMIT: with 2003 rows, 2003 - 2000 = 3 of the oldest go. Repeating
      // this after it took effect would delete three more, so it must only be retried where the
      // failed attempt was rolled back.
      return written(db_->exec(
          ctx,
          database::ReadYourWrites("DELETE FROM histories WHERE user_id = ? ORDER BY viewed_at ASC LIMIT ?"),
          row.UserID, *count - kHistoryLimit));
    });
  }

  std::expected<std::vector<model::History>, database::Error> ListPaged(const call::Context& ctx,
                                                                        uint32_t userID, int64_t page,
                                                                        int64_t perPage) const override {
    return db_->query<model::History>(
        ctx,
        database::ReadYourWrites(
            "SELECT * FROM histories WHERE user_id = ? ORDER BY viewed_at DESC LIMIT ? OFFSET ?"),
        userID, perPage, dto::pageOffset(page, perPage));
  }

  std::expected<int64_t, database::Error> CountByUser(const call::Context& ctx,
                                                      uint32_t userID) const override {
    return db_->count(ctx, database::ReadYourWrites("SELECT count(*) FROM histories WHERE user_id = ?"),
                      userID);
  }

  std::expected<void, database::Error> Remove(const call::Context& ctx, uint32_t userID,
                                              std::string_view targetUID) const override {
    return retryIdempotent([&] {
      return written(db_->exec(
          ctx, database::ReadYourWrites("DELETE FROM histories WHERE user_id = ? AND target_uid = ?"), userID,
          targetUID));
    });
  }

  // Removes all of the user's rows; a repeat finds none and changes nothing.
  std::expected<void, database::Error> Clear(const call::Context& ctx, uint32_t userID) const override {
    return retryIdempotent([&] {
      return written(
          db_->exec(ctx, database::ReadYourWrites("DELETE FROM histories WHERE user_id = ?"), userID));
    });
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<historyRepository>(std::move(db));
}

}  // namespace repository
