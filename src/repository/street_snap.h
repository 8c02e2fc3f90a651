#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "dto/paged.h"
#include "dto/query.h"
#include "model/street_snap.h"
#include "pkg/call/context.h"
#include "repository/catalogue.h"

namespace repository {

/// Images of several snaps, by snap row id, each list in display order.
using SnapImages = ImagesByOwner<model::StreetSnapImage>;

/// Street snaps and their images.
class StreetSnapRepository {
 public:
  virtual ~StreetSnapRepository() = default;

  /// The live snap with this row id (decimal text); ErrNotFound when there is none.
  virtual std::expected<model::StreetSnap, database::Error> FindByID(const call::Context& ctx,
                                                                     std::string_view id) const = 0;
  /// The live images of the snaps, one statement for all of them; no statement for no ids.
  virtual std::expected<SnapImages, database::Error> ImagesBySnapIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const = 0;
  /// One page of live snaps by the query's filters and sort, and the number of all that match.
  virtual std::expected<dto::Paged<model::StreetSnap>, database::Error> List(
      const call::Context& ctx, const dto::StreetSnapQuery& q) const = 0;
  /// The live images of one snap (row id as decimal text), in display order.
  virtual std::expected<std::vector<model::StreetSnapImage>, database::Error> ListImages(
      const call::Context& ctx, std::string_view snapID) const = 0;
  /// The live snaps with the largest stored image counts, at most limit of them.
  virtual std::expected<std::vector<model::StreetSnap>, database::Error> Popular(const call::Context& ctx,
                                                                                 int64_t limit) const = 0;
};

std::shared_ptr<StreetSnapRepository> NewStreetSnapRepository(std::shared_ptr<database::Db> db);

}  // namespace repository
