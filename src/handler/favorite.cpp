#include "handler/favorite.h"

#include "dto/body.h"
#include "handler/account.h"
#include "handler/helpers.h"
#include "pkg/response/response.h"

namespace handler {

void FavoriteHandler::List(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  Paging paging = pagingFrom(ctx);
  auto page = service_->ListPaged(ctx, *userID, paging.Page, paging.PerPage);
  if (!page) return fail(ctx, page.error());
  renderUserPage(ctx, *page, paging.PerPage);
}

void FavoriteHandler::Add(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  auto req = dto::Decode<dto::FavoriteAdd>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto item = service_->Add(ctx, *userID, *req);
  if (!item) return fail(ctx, item.error());
  response::Data(ctx, 200, *item);
}

void FavoriteHandler::Remove(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  if (auto done = service_->Remove(ctx, *userID, ctx.param("target_uid")); !done)
    return fail(ctx, done.error());
  renderOK(ctx);
}

void FavoriteHandler::Check(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  auto req = dto::Decode<dto::FavoriteCheck>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto found = service_->Check(ctx, *userID, req->IDs);
  if (!found) return fail(ctx, found.error());
  response::Data(ctx, 200, *found);
}

std::unique_ptr<FavoriteHandler> NewFavoriteHandler(std::shared_ptr<service::FavoriteService> service) {
  return std::make_unique<FavoriteHandler>(std::move(service));
}

}  // namespace handler
