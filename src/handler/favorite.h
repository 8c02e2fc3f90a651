#pragma once

#include <memory>

#include "http/context.h"
#include "service/favorite.h"

namespace handler {

/// GET and POST /favorites, DELETE /favorites/:target_uid, POST /favorites/check; all behind the
/// auth guard.
class FavoriteHandler {
 public:
  explicit FavoriteHandler(std::shared_ptr<service::FavoriteService> service)
      : service_(std::move(service)) {}

  void List(http::Context& ctx) const;
  void Add(http::Context& ctx) const;
  void Remove(http::Context& ctx) const;
  void Check(http::Context& ctx) const;

 private:
  std::shared_ptr<service::FavoriteService> service_;
};

std::unique_ptr<FavoriteHandler> NewFavoriteHandler(std::shared_ptr<service::FavoriteService> service);

}  // namespace handler
