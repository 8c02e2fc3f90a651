#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "model/favorite.h"

namespace repository {

/// The favorites of each user; one row per user and target.
class FavoriteRepository {
 public:
  virtual ~FavoriteRepository() = default;
  /// One page of the user's favorites, most recently added first.
  virtual std::expected<std::vector<model::Favorite>, database::Error> ListPaged(const call::Context& ctx,
                                                                                 uint32_t userID,
                                                                                 int64_t page,
                                                                                 int64_t perPage) const = 0;
  virtual std::expected<int64_t, database::Error> CountByUser(const call::Context& ctx,
                                                              uint32_t userID) const = 0;
  /// Inserts the row; a target the user already has keeps its stored row unchanged.
  virtual std::expected<void, database::Error> Add(const call::Context& ctx,
                                                   const model::Favorite& row) const = 0;
  virtual std::expected<void, database::Error> Remove(const call::Context& ctx, uint32_t userID,
                                                      std::string_view targetUID) const = 0;
  /// The given targets that the user has as favorites, each once.
  virtual std::expected<std::vector<std::string>, database::Error> FilterExisting(
      const call::Context& ctx, uint32_t userID, const std::vector<std::string>& ids) const = 0;
};

std::shared_ptr<FavoriteRepository> NewFavoriteRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
