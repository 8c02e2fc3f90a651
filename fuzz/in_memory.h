/*
 * Answers the repository interfaces from constants, so that a request gets the same data whatever
 * ran before it. Lookups compare their argument with the fixed user or token and give ErrNotFound
 * for anything else; list methods build one row on the spot, and writes report success and store
 * nothing. The one member held is the user's password hash, computed at construction and only read
 * afterwards, so concurrent calls share no changing state. Keep it that way when adding a method:
 * state kept between calls would make an input's result depend on earlier inputs.
 */
#pragma once

// Repositories without a database for the HTTP fuzz target: one user who can sign in, one live refresh
// token, and small fixed favorites and history. They never fail, so any 500 the server gives is a
// fault of the code above them.

#include <crypt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "repository/favorite.h"
#include "repository/history.h"
#include "repository/refresh_token.h"
#include "repository/user.h"
#include "service/auth.h"

namespace fuzzing {

inline constexpr uint32_t kUserID = 7;
inline constexpr std::string_view kUsername = "fuzz";
inline constexpr std::string_view kEmail = "fuzz@example.com";
inline constexpr std::string_view kPassword = "fuzz-password";
// The token as a client presents it; FindByHash expects its digest, not this text.
inline constexpr std::string_view kRefreshToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Users : public repository::UserRepository {
 public:
  Users() : hash_(bcrypt(kPassword)) {}

  std::expected<model::User, database::Error> FindByAccount(const http::Context&,
                                                            std::string_view account) const override {
    if (account != kUsername && account != kEmail) return std::unexpected(database::ErrNotFound());
    return user();
  }
  std::expected<model::User, database::Error> FindByID(const http::Context&, uint32_t id) const override {
    if (id != kUserID) return std::unexpected(database::ErrNotFound());
    return user();
  }

 private:
  // bcrypt at the lowest cost keeps a sign-in cheap enough for fuzzing.
  static std::string bcrypt(std::string_view password) {
    // With no random bytes passed in, the library draws the salt itself, so the hash differs from
    // run to run while the same password still verifies. Cost 4 means 2^4 = 16 rounds.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // crypt_data is tens of kilobytes, hence the heap; make_unique also zeroes it, as crypt_rn
    // needs before first use.
    auto data = std::make_unique<crypt_data>();
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting) == nullptr) return "";
    const char* hash = crypt_rn(std::string(password).c_str(), setting, data.get(), sizeof(crypt_data));
    // The hash points into data, so it must be copied into the returned string before data is
    // freed. A failure leaves the user present but with an empty PasswordHash.
    return hash == nullptr ? "" : hash;
  }
  model::User user() const {
    model::User u;
    u.ID = kUserID;
    u.Username = kUsername;
    u.Email = kEmail;
    u.PasswordHash = hash_;
    return u;
  }
  std::string hash_;
};

class RefreshTokens : public repository::RefreshTokenRepository {
 public:
  std::expected<void, database::Error> Create(const http::Context&,
                                              const model::RefreshToken&) const override {
    // The new token is dropped: a later FindByHash for it gives ErrNotFound, and only
    // kRefreshToken is ever found.
    return {};
  }
  std::expected<model::RefreshToken, database::Error> FindByHash(const http::Context&,
                                                                 std::string_view digest) const override {
    if (digest != service::hashToken(kRefreshToken)) return std::unexpected(database::ErrNotFound());
    model::RefreshToken row;
    row.ID = 1;
    row.UserID = kUserID;
    row.TokenHash = digest;
    row.ExpiresAt = 4000000000u;
    return row;
  }
  // Nothing is marked, so kRefreshToken stays usable after it has been revoked.
  std::expected<void, database::Error> Revoke(const http::Context&, uint64_t) const override { return {}; }
  std::expected<int64_t, database::Error> RevokeAllByUser(const http::Context&, uint32_t) const override {
    return 1;
  }
};

class Favorites : public repository::FavoriteRepository {
 public:
  // Page bounds are ignored: the same row comes back for any page, under whichever user ID was
  // asked for. CountByUser must agree with its length of 1.
  std::expected<std::vector<model::Favorite>, database::Error> ListPaged(const http::Context&,
                                                                         uint32_t userID, int64_t,
                                                                         int64_t) const override {
    model::Favorite row;
    row.ID = 1;
    row.CreatedAt = 1700000000;
    row.UserID = userID;
    row.TargetType = "runway";
    row.TargetUID = "r0000abcd";
    // Angle brackets, an ampersand and quotes make the response writer escape something.
    row.Title = "<look> & \"more\"";
    return std::vector<model::Favorite>{row};
  }
  std::expected<int64_t, database::Error> CountByUser(const http::Context&, uint32_t) const override {
    return 1;
  }
  std::expected<void, database::Error> Add(const http::Context&, const model::Favorite&) const override {
    return {};
  }
  std::expected<void, database::Error> Remove(const http::Context&, uint32_t,
                                              std::string_view) const override {
    return {};
  }
  std::expected<std::vector<std::string>, database::Error> FilterExisting(
      const http::Context&, uint32_t, const std::vector<std::string>& ids) const override {
    std::vector<std::string> found;
    // Keeps request order and duplicates: {"r0000abcd", "x", "r0000abcd"} yields two entries. The
    // ID is the one ListPaged returns, so both methods tell the same story.
    for (const std::string& id : ids)
      if (id == "r0000abcd") found.push_back(id);
    return found;
  }
};

class History : public repository::HistoryRepository {
 public:
  std::expected<void, database::Error> Upsert(const http::Context&, const model::History&) const override {
    return {};
  }
  std::expected<std::vector<model::History>, database::Error> ListPaged(const http::Context&, uint32_t userID,
                                                                        int64_t, int64_t) const override {
    model::History row;
    row.ID = 1;
    row.ViewedAt = 1700000000;
    row.UserID = userID;
    row.TargetUID = "s0000abcd";
    return std::vector<model::History>{row};
  }
  std::expected<int64_t, database::Error> CountByUser(const http::Context&, uint32_t) const override {
    return 1;
  }
  std::expected<void, database::Error> Remove(const http::Context&, uint32_t,
                                              std::string_view) const override {
    return {};
  }
  std::expected<void, database::Error> Clear(const http::Context&, uint32_t) const override { return {}; }
};

}  // namespace fuzzing
