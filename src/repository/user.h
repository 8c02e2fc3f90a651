#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "database/db.h"
#include "model/user.h"

namespace repository {

/// Reads the active users; the system never writes them.
class UserRepository {
 public:
  virtual ~UserRepository() = default;
  /// The active user whose user name or e-mail equals account, the lowest id first; ErrNotFound if none.
  virtual std::expected<model::User, database::Error> FindByAccount(const call::Context& ctx,
                                                                    std::string_view account) const = 0;
  /// The active user with that id; ErrNotFound if none.
  virtual std::expected<model::User, database::Error> FindByID(const call::Context& ctx,
                                                               uint32_t id) const = 0;
};

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
