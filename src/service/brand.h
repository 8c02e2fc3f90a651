#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "dto/brand.h"
#include "dto/paged.h"
#include "dto/query.h"
#include "pkg/call/context.h"
#include "repository/brand.h"
#include "service/error.h"

namespace service {

/// Brands as clients see them: public IDs and names in the request's language.
class BrandService {
 public:
  virtual ~BrandService() = default;

  /// One page of brands by the normalised query's filters, sorted by English name.
  virtual std::expected<dto::Paged<dto::PublicBrand>, Error> List(const call::Context& ctx,
                                                                  const dto::BrandQuery& q) const = 0;
  /// The live brands among the top `limit` by total images, in rank order.
  virtual std::expected<std::vector<dto::PublicBrand>, Error> Hot(const call::Context& ctx, int64_t limit,
                                                                  std::string_view locale) const = 0;
};

std::shared_ptr<BrandService> NewBrandService(std::shared_ptr<repository::BrandRepository> repo);

}  // namespace service
