#pragma once

#include <memory>
#include <string>

#include "http/context.h"
#include "service/brand.h"
#include "service/index.h"
#include "service/street_snap.h"

namespace handler {

/// The three lists of the build feed, each answered as {"data": ...}.
class SSGHandler {
 public:
  SSGHandler(std::shared_ptr<service::BrandService> brands, std::shared_ptr<service::IndexService> index,
             std::shared_ptr<service::StreetSnapService> snaps)
      : brands_(std::move(brands)), index_(std::move(index)), snaps_(std::move(snaps)) {}

  /// GET /api/v1/ssg/brands/hot: the 30 brands with the most images, in rank order.
  void HotBrands(http::Context& ctx) const;
  /// GET /api/v1/ssg/index/runway: {"hotBrand": [...]}, 20 brands with their latest looks.
  void IndexRunway(http::Context& ctx) const;
  /// GET /api/v1/ssg/street-snaps/popular: the 20 snaps with the most images, without images.
  void StreetSnapPopular(http::Context& ctx) const;

  /// Cache key of the hot brands and the runway index: the locale (the popular snaps need none).
  std::string LocaleKey(const http::Context& ctx) const;

 private:
  std::shared_ptr<service::BrandService> brands_;
  std::shared_ptr<service::IndexService> index_;
  std::shared_ptr<service::StreetSnapService> snaps_;
};

std::unique_ptr<SSGHandler> NewSSGHandler(std::shared_ptr<service::BrandService> brands,
                                          std::shared_ptr<service::IndexService> index,
                                          std::shared_ptr<service::StreetSnapService> snaps);

}  // namespace handler
