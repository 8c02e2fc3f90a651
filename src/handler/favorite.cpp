/*
 * Lets the signed-in user list, add, remove and check favorites. List and Remove run the shared
 * per-user templates, while Add and Check need a body and follow the same order themselves: user
 * id, decoding, service call, answer.
 */
#include "handler/favorite.h"

#include "dto/body.h"
#include "handler/account.h"
#include "handler/helpers.h"
#include "http/response.h"

namespace handler {

void FavoriteHandler::List(http::Context& ctx) const { listOwn(ctx, *service_); }

void FavoriteHandler::Add(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  // Decoding follows the sign-in check, so a caller without a user id gets 401 even when the body
  // is broken.
  auto req = dto::Decode<dto::FavoriteAdd>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto item = service_->Add(ctx.call(), *userID, *req);
  if (!item) return fail(ctx, item.error());
  // Sends back the item the service returned, where recording a history entry answers with a bare
  // ok.
  response::Data(ctx, 200, *item);
}

void FavoriteHandler::Remove(http::Context& ctx) const { removeOwn(ctx, *service_); }

void FavoriteHandler::Check(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  auto req = dto::Decode<dto::FavoriteCheck>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto found = service_->Check(ctx.call(), *userID, req->IDs);
  if (!found) return fail(ctx, found.error());
  response::Data(ctx, 200, *found);
}

std::unique_ptr<FavoriteHandler> NewFavoriteHandler(std::shared_ptr<service::FavoriteService> service) {
  return std::make_unique<FavoriteHandler>(std::move(service));
}

}  // namespace handler
