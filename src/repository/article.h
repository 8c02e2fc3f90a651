#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "dto/paged.h"
#include "dto/query.h"
#include "model/brand_runway.h"
#include "pkg/call/context.h"
#include "repository/catalogue.h"

namespace repository {

/// Images of several looks, by runway row id, each list in display order.
using RunwayImages = ImagesByOwner<model::BrandRunwayImage>;

/// Runway looks (brand_runway joined with the brand's names) and their images.
class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;

  /// The live look with this row id (decimal text); ErrNotFound when there is none.
  virtual std::expected<model::RunwayRow, database::Error> FindByID(const call::Context& ctx,
                                                                    std::string_view id) const = 0;
  /// The live images of the looks, one statement for all of them; no statement for no ids.
  virtual std::expected<RunwayImages, database::Error> ImagesByRunwayIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const = 0;
  /// One page of live looks by the query's filters and sort, and the number of all that match.
  virtual std::expected<dto::Paged<model::RunwayRow>, database::Error> List(
      const call::Context& ctx, const dto::ArticleQuery& q) const = 0;
  /// The live images of one look (row id as decimal text), in display order.
  virtual std::expected<std::vector<model::BrandRunwayImage>, database::Error> ListImages(
      const call::Context& ctx, std::string_view runwayID) const = 0;
};

std::shared_ptr<ArticleRepository> NewArticleRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
