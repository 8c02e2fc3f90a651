/*
 * Answers requests about a user's favorites by turning them into repository calls and the results
 * into client items. The service holds nothing but the repository pointer, and the user's ID goes
 * into each call, so one instance serves all users. A repository failure comes back as a 500 with
 * its text; a bad target type is the one error found here.
 */
#include "service/favorite.h"

#include <ctime>
#include <utility>

namespace service {

namespace {

// Takes the record's strings: a page of rows is read only to be answered.
dto::FavoriteItem itemOf(model::Favorite&& f) {
  // Filled by position, so the order must follow the fields of dto::FavoriteItem.
  return dto::FavoriteItem{std::move(f.TargetUID), std::move(f.TargetType), std::move(f.Title),
                           std::move(f.Cover),     std::move(f.Brand),      f.CreatedAt};
}

class favoriteService final : public FavoriteService {
 public:
  explicit favoriteService(std::shared_ptr<repository::FavoriteRepository> repo) : repo_(std::move(repo)) {}

  std::expected<dto::Paged<dto::FavoriteItem>, Error> ListPaged(const call::Context& ctx, uint32_t userID,
                                                                int64_t page,
                                                                int64_t perPage) const override {
    auto rows = repo_->ListPaged(ctx, userID, page, perPage);
    if (!rows) return std::unexpected(internalErr(rows.error()));
    // The total comes from a second read over all of the user's favorites, so it can exceed the
    // number of items: 45 favorites at 20 a page give 5 items on page 3 and a total of 45.
    auto total = repo_->CountByUser(ctx, userID);
    if (!total) return std::unexpected(internalErr(total.error()));
    dto::Paged<dto::FavoriteItem> result{{}, *total};
    result.Items.reserve(rows->size());
    for (auto& row : *rows) result.Items.push_back(itemOf(std::move(row)));
    return result;
  }

  std::expected<dto::FavoriteItem, Error> Add(const call::Context& ctx, uint32_t userID,
                                              const dto::FavoriteAdd& add) const override {
    // Checked before the row is built, so a refused type does not reach the repository; the match
    // is exact, and "Runway" is refused.
    if (add.TargetType != "runway" && add.TargetType != "street")
      return std::unexpected(badRequest("invalid target_type"));
    // The time of adding is the server's clock in whole seconds, not a value from the client.
    model::Favorite row{.CreatedAt = static_cast<uint32_t>(std::time(nullptr)),
                        .UserID = userID,
                        .TargetType = add.TargetType,
                        .TargetUID = add.TargetUID,
                        .Title = add.Title,
                        .Cover = add.Cover,
                        .Brand = add.Brand};
    if (auto added = repo_->Add(ctx, row); !added) return std::unexpected(internalErr(added.error()));
    // The row's strings are given away only after the repository has used them; the answer is
    // built from this row, not from a new read.
    return itemOf(std::move(row));
  }

  std::expected<void, Error> Remove(const call::Context& ctx, uint32_t userID,
                                    std::string_view targetUID) const override {
    if (auto removed = repo_->Remove(ctx, userID, targetUID); !removed)
      return std::unexpected(internalErr(removed.error()));
    return {};
  }

  std::expected<std::vector<std::string>, Error> Check(const call::Context& ctx, uint32_t userID,
                                                       const std::vector<std::string>& ids) const override {
    auto found = repo_->FilterExisting(ctx, userID, ids);
    if (!found) return std::unexpected(internalErr(found.error()));
    // The move hands over the list itself; returning *found would copy it.
    return std::move(*found);
  }

 private:
  std::shared_ptr<repository::FavoriteRepository> repo_;
};

}  // namespace

std::shared_ptr<FavoriteService> NewFavoriteService(std::shared_ptr<repository::FavoriteRepository> repo) {
  return std::make_shared<favoriteService>(std::move(repo));
}

}  // namespace service
