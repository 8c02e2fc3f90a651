/*
 * Lists, records and deletes the signed-in user's viewing history. List and Remove run the
 * templates shared with favorites; Record and Clear check the user id themselves. The routes that
 * change something answer with the same fixed ok body.
 */
#include "handler/history.h"

#include "dto/body.h"
#include "handler/account.h"
#include "handler/helpers.h"

namespace handler {

void HistoryHandler::List(http::Context& ctx) const { listOwn(ctx, *service_); }

void HistoryHandler::Record(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  auto req = dto::Decode<dto::HistoryAdd>(ctx.body());
  if (!req) return invalidRequest(ctx);
  // Success carries no value, so done is tested only for its error.
  if (auto done = service_->Record(ctx.call(), *userID, *req); !done) return fail(ctx, done.error());
  renderOK(ctx);
}

void HistoryHandler::Remove(http::Context& ctx) const { removeOwn(ctx, *service_); }

// Reads neither a body nor a target: the user id alone tells the service whose history to clear.
void HistoryHandler::Clear(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  if (!userID) return;
  if (auto done = service_->Clear(ctx.call(), *userID); !done) return fail(ctx, done.error());
  renderOK(ctx);
}

std::unique_ptr<HistoryHandler> NewHistoryHandler(std::shared_ptr<service::HistoryService> service) {
  return std::make_unique<HistoryHandler>(std::move(service));
}

}  // namespace handler
