/*
 * Builds the runway index from one repository read of popular brands with covers, turning row IDs
 * into public ones and choosing the texts to show. Rows keep the repository's order, which is the
 * ranking.
 */
#include "service/index.h"

#include "pkg/hashid/hashid.h"
#include "service/locale.h"

namespace service {

namespace {

constexpr int64_t kHotBrands = 20;

class indexService final : public IndexService {
 public:
  explicit indexService(std::shared_ptr<repository::BrandRepository> brands) : brands_(std::move(brands)) {}

  std::expected<dto::IndexRunwayData, Error> Runway(const call::Context& ctx,
                                                    std::string_view locale) const override {
    auto rows = brands_->PopularWithCover(ctx, kHotBrands);
    if (!rows) return std::unexpected(internalErr(rows.error()));
    dto::IndexRunwayData data;
    data.HotBrand.reserve(rows->size());
    for (repository::PopularBrandRow& r : *rows) {
      // Each text is moved out of the row, which is not read again. With BrandEn empty the name is
      // BrandCn, even for an English request; the title follows the locale instead, so "cn" with
      // an empty TitleCn shows TitleEn.
      data.HotBrand.push_back(dto::PopularBrand{
          .UID = hashid::Encode(r.ID),
          .ArticleUID = hashid::Encode(r.ArticleID),
          // English first, whatever the locale.
          .Brand = std::move(r.BrandEn.empty() ? r.BrandCn : r.BrandEn),
          .Cover = std::move(r.Cover),
          .Title = pickLocale(locale, std::move(r.TitleEn), std::move(r.TitleCn)),
      });
    }
    return data;
  }

 private:
  std::shared_ptr<repository::BrandRepository> brands_;
};

}  // namespace

std::shared_ptr<IndexService> NewIndexService(std::shared_ptr<repository::BrandRepository> brands) {
  return std::make_shared<indexService>(std::move(brands));
}

}  // namespace service
