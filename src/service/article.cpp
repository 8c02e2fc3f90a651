/*
 * Turns runway-look rows from the repository into the public form, one look at a time or by the
 * page. Both paths encode the ids, choose texts by locale and move strings out of the rows, so a
 * converted row is spent. A page goes to withPreviews with two callbacks: one converts a row, the
 * other loads images for a batch of ids. Repository failures become service errors on the way out.
 */
#include "service/article.h"

#include "pkg/hashid/hashid.h"
#include "service/images.h"
#include "service/locale.h"

namespace service {

namespace {

// Both conversions must pass this same tag, so that a look has one UID in lists and in its detail.
constexpr char kLookType = 'r';

// Brand names inside a look do not follow the locale: English first.
std::string brandName(std::string& en, std::string& cn) { return std::move(en.empty() ? cn : en); }

// Takes the row by mutable reference because its strings are moved out; only the numeric fields
// keep their values. Images is left unset at this step.
dto::PublicArticle toPublicArticle(model::RunwayRow& r, std::string_view locale) {
  return {
      .UID = hashid::EncodeTyped(kLookType, r.ID),
      .BrandUID = hashid::Encode(r.BrandID),
      .Title = pickLocale(locale, std::move(r.TitleEn), std::move(r.TitleCn)),
      .Cover = std::move(r.Cover),
      .BrandName = brandName(r.BrandNameEn, r.BrandNameCn),
      .ImageCount = r.ImageCount,
      .Images = std::nullopt,
  };
}

class articleService final : public ArticleService {
 public:
  explicit articleService(std::shared_ptr<repository::ArticleRepository> repo) : repo_(std::move(repo)) {}

  std::expected<dto::PublicArticleDetail, Error> Detail(const call::Context& ctx, std::string_view id,
                                                        std::string_view locale) const override {
    // The look is fetched before its images, so a missing one answers ErrArticleNotFound without a
    // second query.
    auto row = repo_->FindByID(ctx, id);
    if (!row) return std::unexpected(row.error().notFound() ? ErrArticleNotFound : internalErr(row.error()));
    auto images = repo_->ListImages(ctx, id);
    if (!images) return std::unexpected(internalErr(images.error()));
    model::RunwayRow& r = *row;
    return dto::PublicArticleDetail{
        .UID = hashid::EncodeTyped(kLookType, r.ID),
        .BrandUID = hashid::Encode(r.BrandID),
        .Title = pickLocale(locale, std::move(r.TitleEn), std::move(r.TitleCn)),
        .Description = pickLocale(locale, std::move(r.DescriptionEn), std::move(r.DescriptionCn)),
        .Cover = std::move(r.Cover),
        .BrandName = brandName(r.BrandNameEn, r.BrandNameCn),
        .Images = toPublicImages(*images),
    };
  }

  std::expected<dto::Paged<dto::PublicArticle>, Error> List(const call::Context& ctx,
                                                            const dto::ArticleQuery& q) const override {
    auto page = repo_->List(ctx, q);
    if (!page) return std::unexpected(internalErr(page.error()));
    return withPreviews(
        *page, q.Images, [&](model::RunwayRow& r) { return toPublicArticle(r, q.Locale); },
        [&](const std::vector<uint32_t>& ids) { return repo_->ImagesByRunwayIDs(ctx, ids); });
  }

 private:
  std::shared_ptr<repository::ArticleRepository> repo_;
};

}  // namespace

std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repository::ArticleRepository> repo) {
  return std::make_shared<articleService>(std::move(repo));
}

}  // namespace service
