#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "dto/paged.h"
#include "dto/query.h"
#include "model/brand.h"
#include "pkg/call/context.h"

namespace repository {

/// A top-ranked brand with its latest live look.
struct PopularBrandRow {
  uint32_t ID = 0;
  uint32_t ArticleID = 0;
  std::string BrandEn;
  std::string BrandCn;
  std::string TitleEn;
  std::string TitleCn;
  std::string Cover;
};

/// Brands, and their rankings by the runway looks they have.
class BrandRepository {
 public:
  virtual ~BrandRepository() = default;

  /// Brand ids ranked by their live looks' total images, or by their number of live looks when
  /// metric is "shows"; at most limit of them.
  virtual std::expected<std::vector<uint32_t>, database::Error> FeaturedIDs(const call::Context& ctx,
                                                                            std::string_view metric,
                                                                            int64_t limit) const = 0;
  /// One page of live brands by the query's filters, sorted by English name, and the number of all
  /// that match. With q.Featured only the brands in featuredIDs count.
  virtual std::expected<dto::Paged<model::Brand>, database::Error> List(
      const call::Context& ctx, const dto::BrandQuery& q, const std::vector<uint32_t>& featuredIDs) const = 0;
  /// The live brands among the ids, in the database's order.
  virtual std::expected<std::vector<model::Brand>, database::Error> ListByIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const = 0;
  /// The brands ranked by total images (limit brought into 1 to 100, 20 when 0 or less), each with
  /// its latest live look; brands without one are left out.
  virtual std::expected<std::vector<PopularBrandRow>, database::Error> PopularWithCover(
      const call::Context& ctx, int64_t limit) const = 0;
};

std::shared_ptr<BrandRepository> NewBrandRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
