#pragma once

#include <memory>
#include <string>

#include "dto/query.h"
#include "http/context.h"
#include "service/brand.h"

namespace handler {

/// GET /api/v1/public/brands.
class BrandHandler {
 public:
  explicit BrandHandler(std::shared_ptr<service::BrandService> service) : service_(std::move(service)) {}

  /// A page of 30 brands by letter, keyword and the featured ranking: {"data": [...], "last_page": n}.
  void List(http::Context& ctx) const;

  /// Cache key of a list request: every field of its normalised query.
  std::string ListKey(const http::Context& ctx) const;

  /// The request's query, normalised: the one record both the answer and the cache key come from.
  dto::BrandQuery parseListQuery(const http::Context& ctx) const;

 private:
  std::shared_ptr<service::BrandService> service_;
};

std::unique_ptr<BrandHandler> NewBrandHandler(std::shared_ptr<service::BrandService> service);

}  // namespace handler
