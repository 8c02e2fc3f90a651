#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "dto/paged.h"
#include "dto/query.h"
#include "dto/street_snap.h"
#include "pkg/call/context.h"
#include "repository/street_snap.h"
#include "service/error.h"

namespace service {

/// 404 "street snap not found": no live snap has the id.
inline const Error ErrStreetSnapNotFound{404, "street snap not found"};

/// Street snaps as clients see them: typed public IDs and images.
class StreetSnapService {
 public:
  virtual ~StreetSnapService() = default;

  /// One live snap (row id as decimal text) with all of its images; ErrStreetSnapNotFound when none.
  virtual std::expected<dto::PublicStreetSnapDetail, Error> Detail(const call::Context& ctx,
                                                                   std::string_view id) const = 0;
  /// One page of snaps by the normalised q, each with up to q.Images preview images other than its cover.
  virtual std::expected<dto::Paged<dto::PublicStreetSnap>, Error> List(
      const call::Context& ctx, const dto::StreetSnapQuery& q) const = 0;
  /// The live snaps with the largest stored image counts, without images.
  virtual std::expected<std::vector<dto::PublicStreetSnap>, Error> Popular(const call::Context& ctx,
                                                                           int64_t limit) const = 0;
};

std::shared_ptr<StreetSnapService> NewStreetSnapService(
    std::shared_ptr<repository::StreetSnapRepository> repo);

}  // namespace service
