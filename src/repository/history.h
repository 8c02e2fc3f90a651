#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "model/history.h"

namespace repository {

/// Entries a user keeps at most; recording beyond it deletes the oldest.
inline constexpr int64_t kHistoryLimit = 2000;

/// The viewing history of each user; one row per user and target.
class HistoryRepository {
 public:
  virtual ~HistoryRepository() = default;
  /// Records a view (a repeat view only moves viewed_at), then trims the user's history to
  /// kHistoryLimit entries, oldest first. Not atomic: a failed trim leaves the view recorded.
  virtual std::expected<void, database::Error> Upsert(const call::Context& ctx,
                                                      const model::History& row) const = 0;
  /// One page of the user's history, latest view first.
  virtual std::expected<std::vector<model::History>, database::Error> ListPaged(const call::Context& ctx,
                                                                                uint32_t userID, int64_t page,
                                                                                int64_t perPage) const = 0;
  virtual std::expected<int64_t, database::Error> CountByUser(const call::Context& ctx,
                                                              uint32_t userID) const = 0;
  virtual std::expected<void, database::Error> Remove(const call::Context& ctx, uint32_t userID,
                                                      std::string_view targetUID) const = 0;
  virtual std::expected<void, database::Error> Clear(const call::Context& ctx, uint32_t userID) const = 0;
};

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
