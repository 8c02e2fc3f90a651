#pragma once

#include <crypt.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/db.h"

namespace testing_support {

/// A bcrypt hash of password made the usual way, at the cheapest cost so that tests stay fast.
inline std::string bcryptHash(std::string_view password, std::string_view prefix = "$2b$") {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(std::string(prefix).c_str(), 4, nullptr, 0, salt, sizeof salt) == nullptr)
    throw std::runtime_error("crypt_gensalt_rn failed");
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(std::string(password).c_str(), salt, data.get(), sizeof(crypt_data));
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt_rn failed");
  return hash;
}

/// Test users with fixed ids, far above the demo data, and everything they own.
class TestUsers {
 public:
  explicit TestUsers(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  /// Replaces the user with this id (removing its tokens, favorites and history).
  void add(uint32_t id, std::string_view username, std::string_view email, std::string_view passwordHash,
           bool deleted = false) {
    remove(id);
    must(db_->exec(
        ctx_,
        "INSERT INTO users (id, created_at, updated_at, username, email, password_hash, is_deleted) "
        "VALUES (?, 0, 0, ?, ?, ?, ?)",
        id, username, email, passwordHash, deleted ? 1 : 0));
  }

  void remove(uint32_t id) {
    for (const char* sql :
         {"DELETE FROM users WHERE id = ?", "DELETE FROM refresh_tokens WHERE user_id = ?",
          "DELETE FROM favorites WHERE user_id = ?", "DELETE FROM histories WHERE user_id = ?"})
      must(db_->exec(ctx_, sql, id));
  }

  database::Db& db() { return *db_; }
  const call::Context& ctx() const { return ctx_; }

  template <class R>
  static R must(R r) {
    if (!r) throw std::runtime_error(r.error().message);
    return r;
  }

 private:
  std::shared_ptr<database::Db> db_;
  call::Context ctx_;
};

}  // namespace testing_support
