#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dto/favorite.h"
#include "dto/paged.h"
#include "pkg/call/context.h"
#include "repository/favorite.h"
#include "service/error.h"

namespace service {

/// The signed-in user's favorites: stored and returned exactly as the client sent them.
class FavoriteService {
 public:
  virtual ~FavoriteService() = default;
  virtual std::expected<dto::Paged<dto::FavoriteItem>, Error> ListPaged(const call::Context& ctx,
                                                                        uint32_t userID, int64_t page,
                                                                        int64_t perPage) const = 0;
  /// 400 "invalid target_type" unless the type is "runway" or "street". The answer echoes what was
  /// sent, also when the stored favorite keeps its earlier values.
  virtual std::expected<dto::FavoriteItem, Error> Add(const call::Context& ctx, uint32_t userID,
                                                      const dto::FavoriteAdd& add) const = 0;
  virtual std::expected<void, Error> Remove(const call::Context& ctx, uint32_t userID,
                                            std::string_view targetUID) const = 0;
  /// The given ids that are favorites of the user, each once.
  virtual std::expected<std::vector<std::string>, Error> Check(const call::Context& ctx, uint32_t userID,
                                                               const std::vector<std::string>& ids) const = 0;
};

std::shared_ptr<FavoriteService> NewFavoriteService(std::shared_ptr<repository::FavoriteRepository> repo);

}  // namespace service
