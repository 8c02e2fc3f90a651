/*
 * Serves street snaps from the repository, replacing row IDs with typed public ones. List and
 * Popular share one conversion, and List then has withPreviews add images; Detail loads a single
 * snap and its images in two reads. The rows are emptied of their strings on the way out.
 */
#include "service/street_snap.h"

#include "pkg/hashid/hashid.h"
#include "service/images.h"

namespace service {

namespace {

// Used for every ID encoded here, so a snap has the same public ID in lists and in its detail.
constexpr char kSnapType = 's';

// Takes the title and cover from the row, so later steps must read them from the result. Images
// start as null.
dto::PublicStreetSnap toPublicSnap(model::StreetSnap& s) {
  return {hashid::EncodeTyped(kSnapType, s.ID), std::move(s.Title), std::move(s.Cover), s.ImageCount,
          std::nullopt};
}

class streetSnapService final : public StreetSnapService {
 public:
  explicit streetSnapService(std::shared_ptr<repository::StreetSnapRepository> repo)
      : repo_(std::move(repo)) {}

  std::expected<dto::PublicStreetSnapDetail, Error> Detail(const call::Context& ctx,
                                                           std::string_view id) const override {
    auto row = repo_->FindByID(ctx, id);
    // Only a missing row becomes a 404; other failures of the read are a 500.
    if (!row)
      return std::unexpected(row.error().notFound() ? ErrStreetSnapNotFound : internalErr(row.error()));
    auto images = repo_->ListImages(ctx, id);
    if (!images) return std::unexpected(internalErr(images.error()));
    return dto::PublicStreetSnapDetail{hashid::EncodeTyped(kSnapType, row->ID), std::move(row->Title),
                                       std::move(row->Cover), toPublicImages(*images)};
  }

  std::expected<dto::Paged<dto::PublicStreetSnap>, Error> List(const call::Context& ctx,
                                                               const dto::StreetSnapQuery& q) const override {
    auto page = repo_->List(ctx, q);
    if (!page) return std::unexpected(internalErr(page.error()));
    // The lambda is called at most once, with the IDs of the whole page, and not at all when
    // q.Images is 0 or the page is empty. With q.Images at 2, a snap with cover a and images a, b,
    // c, d shows b and c.
    return withPreviews(*page, q.Images, toPublicSnap,
                        [&](const std::vector<uint32_t>& ids) { return repo_->ImagesBySnapIDs(ctx, ids); });
  }

  std::expected<std::vector<dto::PublicStreetSnap>, Error> Popular(const call::Context& ctx,
                                                                   int64_t limit) const override {
    auto rows = repo_->Popular(ctx, limit);
    if (!rows) return std::unexpected(internalErr(rows.error()));
    std::vector<dto::PublicStreetSnap> out;
    out.reserve(rows->size());
    for (model::StreetSnap& s : *rows) out.push_back(toPublicSnap(s));
    return out;
  }

 private:
  std::shared_ptr<repository::StreetSnapRepository> repo_;
};

}  // namespace

std::shared_ptr<StreetSnapService> NewStreetSnapService(
    std::shared_ptr<repository::StreetSnapRepository> repo) {
  return std::make_shared<streetSnapService>(std::move(repo));
}

}  // namespace service
