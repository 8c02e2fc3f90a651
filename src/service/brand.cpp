/*
 * Serves brands in two ways: pages that may favour featured brands, and a hot list in ranking
 * order. Both get their ranking from FeaturedIDs, then load the rows and convert them with names
 * chosen by locale. Hot restores the ranking order itself, whereas List keeps the order the
 * repository returns.
 */
#include "service/brand.h"

#include <algorithm>
#include <unordered_map>

#include "pkg/hashid/hashid.h"
#include "service/locale.h"

namespace service {

namespace {

std::vector<dto::PublicBrand> toPublicBrands(std::vector<model::Brand>& rows, std::string_view locale) {
  std::vector<dto::PublicBrand> out;
  out.reserve(rows.size());
  for (model::Brand& b : rows) {
    // The names are passed without a move here because the next statement still needs both of them
    // for the output.
    std::string name = pickLocale(locale, b.NameEn, b.NameCn);
    out.push_back({hashid::Encode(b.ID), std::move(name), std::move(b.NameEn), std::move(b.NameCn)});
  }
  return out;
}

class brandService final : public BrandService {
 public:
  explicit brandService(std::shared_ptr<repository::BrandRepository> repo) : repo_(std::move(repo)) {}

  std::expected<dto::Paged<dto::PublicBrand>, Error> List(const call::Context& ctx,
                                                          const dto::BrandQuery& q) const override {
    std::vector<uint32_t> featured;
    if (q.Featured) {
      // A failed ranking is not reported: the featured list is then empty.
      if (auto ids = repo_->FeaturedIDs(ctx, q.Metric, q.Limit)) featured = std::move(*ids);
    }
    auto page = repo_->List(ctx, q, featured);
    if (!page) return std::unexpected(internalErr(page.error()));
    return dto::Paged<dto::PublicBrand>{toPublicBrands(page->Items, q.Locale), page->Total};
  }

  std::expected<std::vector<dto::PublicBrand>, Error> Hot(const call::Context& ctx, int64_t limit,
                                                          std::string_view locale) const override {
    // Here a failed ranking is reported, unlike in List, since the ranking is the whole answer.
    auto ids = repo_->FeaturedIDs(ctx, "images", limit);
    if (!ids) return std::unexpected(internalErr(ids.error()));
    if (ids->empty()) return std::vector<dto::PublicBrand>{};
    auto rows = repo_->ListByIDs(ctx, *ids);
    if (!rows) return std::unexpected(internalErr(rows.error()));

    // Maps each id to its place in the ranking. For ids 9, 4, 7 the ranks are 0, 1, 2, so rows
    // loaded as 4, 7, 9 are sorted back to 9, 4, 7. The comparison uses at(), which throws for an
    // id without a rank, so ListByIDs must return only brands that were asked for.
    std::unordered_map<uint32_t, size_t> rank;
    rank.reserve(ids->size());
    for (size_t i = 0; i < ids->size(); ++i) rank.emplace((*ids)[i], i);
    std::sort(rows->begin(), rows->end(),
              [&](const model::Brand& a, const model::Brand& b) { return rank.at(a.ID) < rank.at(b.ID); });
    return toPublicBrands(*rows, locale);
  }

 private:
  std::shared_ptr<repository::BrandRepository> repo_;
};

}  // namespace

std::shared_ptr<BrandService> NewBrandService(std::shared_ptr<repository::BrandRepository> repo) {
  return std::make_shared<brandService>(std::move(repo));
}

}  // namespace service
