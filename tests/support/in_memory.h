/*
 * Each repository answers from constants and small builder functions, and the answers refer to one
 * another: the popular brand names the look the article repository finds, and the refresh token
 * belongs to the user who can sign in. Queries, limits and offsets are mostly ignored, and writes
 * report success without storing anything. The repositories for users, tokens, favorites and
 * history also inherit a table of planned failures, which their operations consult before
 * answering. Changing an id, a count or a name here therefore means checking the other places that
 * repeat it.
 */
#pragma once

// Repositories without a database, for the HTTP fuzz target and the unit tests of the services: a small
// catalogue (two brands, one runway look and one street snap with images, row id 1 each), one user who
// can sign in, one live refresh token, and small fixed favorites and history. They keep nothing, so
// every input sees the same data. They never fail unless a test asks one operation to (Faults): the
// fuzz target never does, so any 500 it gets is a fault of the code above them.

#include <crypt.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repository/article.h"
#include "repository/brand.h"
#include "repository/favorite.h"
#include "repository/history.h"
#include "repository/refresh_token.h"
#include "repository/street_snap.h"
#include "repository/user.h"
#include "service/auth.h"

namespace testing_support::in_memory {

// The user lookup and the refresh token row share this id, so following the token to its owner
// succeeds.
inline constexpr uint32_t kUserID = 7;
inline constexpr std::string_view kUsername = "fuzz";
inline constexpr std::string_view kEmail = "fuzz@example.com";
inline constexpr std::string_view kPassword = "fuzz-password";
inline constexpr std::string_view kRefreshToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

/// Makes chosen operations of a repository fail with a database error, to reach the failure paths of
/// the code above it. Set before the repository is shared; nothing fails by default.
class Faults {
 public:
  // The name must equal the string the operation passes to fault(), which is its method name; any
  // other name is accepted and has no effect. A second call for the same operation replaces its
  // message.
  void failOn(std::string op, std::string message) {
    failing_[std::move(op)] = database::Error{database::Error::Kind::kServer, 1105, std::move(message)};
  }

 protected:
  // An empty result means the operation may go on. Operations that return nothing else pass this
  // result straight to their caller; the others test it and rewrap the error in their own result
  // type.
  std::expected<void, database::Error> fault(std::string_view op) const {
    auto it = failing_.find(op);
    if (it == failing_.end()) return {};
    return std::unexpected(it->second);
  }

 private:
  // The transparent comparison lets find() take a string_view without building a string.
  std::map<std::string, database::Error, std::less<>> failing_;
};

// The name for id 1 holds characters that HTML must escape, and any other id gets an empty Chinese
// name, so both cases reach the code that writes brands out.
inline model::Brand brand(uint32_t id) {
  model::Brand b;
  b.ID = id;
  b.NameEn = id == 1 ? "Atelier <&>" : "Zeta";
  b.NameCn = id == 1 ? "工作室" : "";
  return b;
}

class Brands : public repository::BrandRepository {
 public:
  std::expected<std::vector<uint32_t>, database::Error> FeaturedIDs(const call::Context&, std::string_view,
                                                                    int64_t) const override {
    // The order is the reverse of the ids in List, so a caller that ignores the featured order
    // gives a visibly different result.
    return std::vector<uint32_t>{2, 1};
  }
  std::expected<dto::Paged<model::Brand>, database::Error> List(const call::Context&, const dto::BrandQuery&,
                                                                const std::vector<uint32_t>&) const override {
    return dto::Paged<model::Brand>{{brand(1), brand(2)}, 2};
  }
  // Follows the order of the request, repeats duplicates and drops unknown ids without an error:
  // {2, 9, 1, 2} gives brands 2, 1, 2.
  std::expected<std::vector<model::Brand>, database::Error> ListByIDs(
      const call::Context&, const std::vector<uint32_t>& ids) const override {
    std::vector<model::Brand> found;
    for (uint32_t id : ids)
      if (id == 1 || id == 2) found.push_back(brand(id));
    return found;
  }
  std::expected<std::vector<repository::PopularBrandRow>, database::Error> PopularWithCover(
      const call::Context&, int64_t) const override {
    // The brand's id and name repeat those of brand(1), and ArticleID, title and cover point at
    // the look in Articles.
    repository::PopularBrandRow row;
    row.ID = 1;
    row.ArticleID = 1;
    row.BrandEn = "Atelier <&>";
    row.TitleEn = "Spring";
    row.Cover = "look.jpg";
    return std::vector<repository::PopularBrandRow>{row};
  }
};

class Articles : public repository::ArticleRepository {
 public:
  std::expected<model::RunwayRow, database::Error> FindByID(const call::Context&,
                                                            std::string_view id) const override {
    // Ids are compared as text, so "01" is not found although it has the same numeric value.
    if (id != "1") return std::unexpected(database::ErrNotFound());
    return row();
  }
  std::expected<repository::RunwayImages, database::Error> ImagesByRunwayIDs(
      const call::Context&, const std::vector<uint32_t>& ids) const override {
    repository::RunwayImages images;
    for (uint32_t id : ids)
      if (id == 1) images[1] = this->images();
    return images;
  }
  std::expected<dto::Paged<model::RunwayRow>, database::Error> List(const call::Context&,
                                                                    const dto::ArticleQuery&) const override {
    return dto::Paged<model::RunwayRow>{{row()}, 1};
  }
  std::expected<std::vector<model::BrandRunwayImage>, database::Error> ListImages(
      const call::Context&, std::string_view id) const override {
    // An unknown id gives an empty list here, where FindByID reports not found.
    if (id != "1") return std::vector<model::BrandRunwayImage>{};
    return images();
  }

 private:
  static model::RunwayRow row() {
    model::RunwayRow r;
    r.ID = 1;
    r.BrandID = 1;
    // U+2028 is allowed raw in a JSON string, but older JavaScript treats it as a line end, so it
    // tests how titles are embedded in scripts.
    r.TitleEn = "Spring \u2028 look";
    r.TitleCn = "春季";
    r.Cover = "look.jpg";
    r.Year = 2024;
    // Must equal the number of images that images() builds.
    r.ImageCount = 2;
    r.SeasonCode = "SS";
    r.BrandNameEn = "Atelier <&>";
    return r;
  }
  static std::vector<model::BrandRunwayImage> images() {
    std::vector<model::BrandRunwayImage> list(2);
    // Ids count from 1 and sort orders from 0: the first image is ID 1, look-0.jpg, order 0, and
    // the second ID 2, look-1.jpg, order 1.
    for (uint32_t i = 0; i < list.size(); ++i) {
      list[i].ID = i + 1;
      list[i].RunwayID = 1;
      list[i].Image = "look-" + std::to_string(i) + ".jpg";
      list[i].SortOrder = i;
    }
    return list;
  }
};

// Mirrors Articles for street snaps: text id "1" is the one that exists, an unknown id is an error
// in FindByID but an empty list in ListImages, and the batch lookup leaves unknown ids out of its
// map.
class StreetSnaps : public repository::StreetSnapRepository {
 public:
  std::expected<model::StreetSnap, database::Error> FindByID(const call::Context&,
                                                             std::string_view id) const override {
    if (id != "1") return std::unexpected(database::ErrNotFound());
    return snap();
  }
  std::expected<repository::SnapImages, database::Error> ImagesBySnapIDs(
      const call::Context&, const std::vector<uint32_t>& ids) const override {
    repository::SnapImages images;
    for (uint32_t id : ids)
      if (id == 1) images[1] = this->images();
    return images;
  }
  std::expected<dto::Paged<model::StreetSnap>, database::Error> List(
      const call::Context&, const dto::StreetSnapQuery&) const override {
    return dto::Paged<model::StreetSnap>{{snap()}, 1};
  }
  std::expected<std::vector<model::StreetSnapImage>, database::Error> ListImages(
      const call::Context&, std::string_view id) const override {
    if (id != "1") return std::vector<model::StreetSnapImage>{};
    return images();
  }
  std::expected<std::vector<model::StreetSnap>, database::Error> Popular(const call::Context&,
                                                                         int64_t) const override {
    // The limit is ignored, so the single snap comes back even for a limit of 0.
    return std::vector<model::StreetSnap>{snap()};
  }

 private:
  static model::StreetSnap snap() {
    model::StreetSnap s;
    s.ID = 1;
    // The byte 0xff cannot occur in valid UTF-8, so this title shows how the code above copes with
    // malformed text from a row.
    s.Title = "Street \xff";
    s.Year = 2023;
    s.City = "Paris";
    s.Cover = "snap.jpg";
    // Matches the single image built below.
    s.ImageCount = 1;
    return s;
  }
  static std::vector<model::StreetSnapImage> images() {
    std::vector<model::StreetSnapImage> list(1);
    list[0].ID = 1;
    list[0].SnapID = 1;
    list[0].Image = "snap-0.jpg";
    return list;
  }
};

class Users : public repository::UserRepository, public Faults {
 public:
  // The password is hashed once per object, so lookups just copy the stored hash.
  Users() : hash_(bcrypt(kPassword)) {}

  std::expected<model::User, database::Error> FindByAccount(const call::Context&,
                                                            std::string_view account) const override {
    // The planned failure comes before the account check, so it shows even for an account that
    // does not exist.
    if (auto f = fault("FindByAccount"); !f) return std::unexpected(f.error());
    // Either the user name or the e-mail address signs in, compared exactly, including case.
    if (account != kUsername && account != kEmail) return std::unexpected(database::ErrNotFound());
    return user();
  }
  std::expected<model::User, database::Error> FindByID(const call::Context&, uint32_t id) const override {
    if (auto f = fault("FindByID"); !f) return std::unexpected(f.error());
    if (id != kUserID) return std::unexpected(database::ErrNotFound());
    return user();
  }

 private:
  // bcrypt at the lowest cost keeps a sign-in cheap enough for fuzzing.
  static std::string bcrypt(std::string_view password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // crypt_data is a large structure, so it lives on the heap, and make_unique zeroes it, as the
    // library expects before first use.
    auto data = std::make_unique<crypt_data>();
    // With no random bytes given, the library draws its own salt, so two objects hold different
    // hashes of the same password and a test must verify the hash, not compare it. Cost 4 means
    // 2^4 = 16 rounds of key setup. A failure here or below yields an empty hash.
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting) == nullptr) return "";
    const char* hash = crypt_rn(std::string(password).c_str(), setting, data.get(), sizeof(crypt_data));
    // The result points into data, so it is copied into the returned string before data is freed.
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

// Since nothing is stored, revoking the token does not hide it: FindByHash still returns the same
// row after Revoke or RevokeAllByUser, and a token passed to Create cannot be looked up
// afterwards. Tests of rotation can rely on the results of the calls, not on changed state.
class RefreshTokens : public repository::RefreshTokenRepository, public Faults {
 public:
  std::expected<void, database::Error> Create(const call::Context&,
                                              const model::RefreshToken&) const override {
    return fault("Create");
  }
  std::expected<model::RefreshToken, database::Error> FindByHash(const call::Context&,
                                                                 std::string_view digest) const override {
    if (auto f = fault("FindByHash"); !f) return std::unexpected(f.error());
    // The lookup expects the digest made by service::hashToken; passing the token text itself
    // gives not found.
    if (digest != service::hashToken(kRefreshToken)) return std::unexpected(database::ErrNotFound());
    model::RefreshToken row;
    row.ID = 1;
    row.UserID = kUserID;
    row.TokenHash = digest;
    // Too large for a signed 32-bit integer (at most 2147483647) but within an unsigned one, hence
    // the suffix. Read as Unix seconds it falls in the year 2096, so the token counts as live.
    row.ExpiresAt = 4000000000u;
    return row;
  }
  std::expected<void, database::Error> Revoke(const call::Context&, uint64_t) const override {
    return fault("Revoke");
  }
  std::expected<int64_t, database::Error> RevokeAllByUser(const call::Context&, uint32_t) const override {
    if (auto f = fault("RevokeAllByUser"); !f) return std::unexpected(f.error());
    // Reports one revoked row, in step with the single live token, for whatever user is asked
    // about.
    return 1;
  }
  std::expected<int64_t, database::Error> DeleteExpired(const call::Context&, uint32_t,
                                                        int64_t) const override {
    if (auto f = fault("DeleteExpired"); !f) return std::unexpected(f.error());
    // The one token is still live, so there is nothing to delete whatever cutoff is given.
    return 0;
  }
};

// The list, the count and the existence filter describe the same single favorite, so its target id
// has to stay equal in ListPaged and FilterExisting. Adding or removing changes none of them.
class Favorites : public repository::FavoriteRepository, public Faults {
 public:
  std::expected<std::vector<model::Favorite>, database::Error> ListPaged(const call::Context&,
                                                                         uint32_t userID, int64_t,
                                                                         int64_t) const override {
    if (auto f = fault("ListPaged"); !f) return std::unexpected(f.error());
    model::Favorite row;
    row.ID = 1;
    row.CreatedAt = 1700000000;
    // The row takes the id of whoever asks, so every user appears to own this favorite, and on
    // every page, since limit and offset are ignored.
    row.UserID = userID;
    row.TargetType = "runway";
    row.TargetUID = "r0000abcd";
    // Holds angle brackets, an ampersand and quotes, which need different escapes in HTML and in
    // JSON.
    row.Title = "<look> & \"more\"";
    return std::vector<model::Favorite>{row};
  }
  std::expected<int64_t, database::Error> CountByUser(const call::Context&, uint32_t) const override {
    if (auto f = fault("CountByUser"); !f) return std::unexpected(f.error());
    return 1;
  }
  std::expected<void, database::Error> Add(const call::Context&, const model::Favorite&) const override {
    return fault("Add");
  }
  std::expected<void, database::Error> Remove(const call::Context&, uint32_t,
                                              std::string_view) const override {
    return fault("Remove");
  }
  // Keeps the order and the duplicates of the request: {"x", "r0000abcd"} gives {"r0000abcd"}, and
  // an empty request gives an empty list.
  std::expected<std::vector<std::string>, database::Error> FilterExisting(
      const call::Context&, uint32_t, const std::vector<std::string>& ids) const override {
    if (auto f = fault("FilterExisting"); !f) return std::unexpected(f.error());
    std::vector<std::string> found;
    for (const std::string& id : ids)
      if (id == "r0000abcd") found.push_back(id);
    return found;
  }
};

// One viewed item stands for the history of any user; Upsert, Remove and Clear succeed without
// changing it, so the list and the count still report one row after Clear.
class History : public repository::HistoryRepository, public Faults {
 public:
  std::expected<void, database::Error> Upsert(const call::Context&, const model::History&) const override {
    return fault("Upsert");
  }
  std::expected<std::vector<model::History>, database::Error> ListPaged(const call::Context&, uint32_t userID,
                                                                        int64_t, int64_t) const override {
    if (auto f = fault("ListPaged"); !f) return std::unexpected(f.error());
    model::History row;
    row.ID = 1;
    row.ViewedAt = 1700000000;
    row.UserID = userID;
    row.TargetUID = "s0000abcd";
    return std::vector<model::History>{row};
  }
  std::expected<int64_t, database::Error> CountByUser(const call::Context&, uint32_t) const override {
    if (auto f = fault("CountByUser"); !f) return std::unexpected(f.error());
    return 1;
  }
  std::expected<void, database::Error> Remove(const call::Context&, uint32_t,
                                              std::string_view) const override {
    // Succeeds for an unknown target too, since the id is not looked at.
    return fault("Remove");
  }
  std::expected<void, database::Error> Clear(const call::Context&, uint32_t) const override {
    return fault("Clear");
  }
};

}  // namespace testing_support::in_memory
