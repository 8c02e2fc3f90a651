/*
 * Looks up users that are not marked deleted, by account text or by id. Both methods run one
 * statement through first and hand its result or error on unchanged.
 */
#include "repository/user.h"

namespace repository {

namespace {

class userRepository final : public UserRepository {
 public:
  explicit userRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<model::User, database::Error> FindByAccount(const call::Context& ctx,
                                                            std::string_view account) const override {
    // The account is bound twice, for username and for email. If it is one user's name and
    // another's e-mail, both rows match and the lower id wins. The parentheses keep is_deleted
    // applying to both alternatives.
    return db_->first<model::User>(
        ctx,
        database::ReadYourWrites("SELECT * FROM users WHERE (username = ? OR email = ?) AND is_deleted = ? "
                                 "ORDER BY users.id LIMIT 1"),
        account, account, 0);
  }

  std::expected<model::User, database::Error> FindByID(const call::Context& ctx, uint32_t id) const override {
    return db_->first<model::User>(
        ctx,
        database::ReadYourWrites(
            "SELECT * FROM users WHERE users.id = ? AND is_deleted = ? ORDER BY users.id LIMIT 1"),
        id, 0);
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<userRepository>(std::move(db));
}

}  // namespace repository
