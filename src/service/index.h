#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "dto/index.h"
#include "pkg/call/context.h"
#include "repository/brand.h"
#include "service/error.h"

namespace service {

/// The runway index of the build feed.
class IndexService {
 public:
  virtual ~IndexService() = default;

  /// Up to 20 brands ranked by total images, each with its latest live look.
  virtual std::expected<dto::IndexRunwayData, Error> Runway(const call::Context& ctx,
                                                            std::string_view locale) const = 0;
};

std::shared_ptr<IndexService> NewIndexService(std::shared_ptr<repository::BrandRepository> brands);

}  // namespace service
