#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dto/query.h"
#include "http/context.h"
#include "service/street_snap.h"

namespace handler {

/// GET /api/v1/public/street-snaps and GET /api/v1/public/street-snaps/:id.
class StreetSnapHandler {
 public:
  explicit StreetSnapHandler(std::shared_ptr<service::StreetSnapService> service)
      : service_(std::move(service)) {}

  /// A page of 24 snaps with up to six preview images each: {"data": [...], "last_page": n}.
  void List(http::Context& ctx) const;
  /// One snap with all of its images: {"data": {...}}. Any type letter is accepted in the id.
  void Detail(http::Context& ctx) const;

  /// Cache key of a list request: every field of its normalised query.
  std::string ListKey(const http::Context& ctx) const;
  /// Cache key of a detail request: the snap; nullopt when the id names no snap.
  std::optional<std::string> DetailKey(const http::Context& ctx) const;

  /// The request's query, normalised: the one record both the answer and the cache key come from.
  dto::StreetSnapQuery parseListQuery(const http::Context& ctx) const;

 private:
  std::shared_ptr<service::StreetSnapService> service_;
};

std::unique_ptr<StreetSnapHandler> NewStreetSnapHandler(std::shared_ptr<service::StreetSnapService> service);

}  // namespace handler
