#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

/// A row of users. Users are maintained outside this system; it only reads them.
struct User {
  uint32_t ID = 0;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;
  std::string Username;
  std::string Email;
  std::string PasswordHash;  ///< bcrypt, modular crypt form
  uint8_t IsDeleted = 0;

  static constexpr auto Columns() {
    using database::col;
    return std::tuple{col("id", &User::ID),
                      col("created_at", &User::CreatedAt),
                      col("updated_at", &User::UpdatedAt),
                      col("username", &User::Username),
                      col("email", &User::Email),
                      col("password_hash", &User::PasswordHash),
                      col("is_deleted", &User::IsDeleted)};
  }
};

}  // namespace model
