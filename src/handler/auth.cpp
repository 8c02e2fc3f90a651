/*
 * Runs the sign-in, token and account routes on top of the auth service. Routes with a body decode
 * it first and answer 400 before the service is called; a failure from the service keeps its own
 * status through fail. The success bodies differ in shape: Login and Refresh write the service's
 * result as the whole body, Logout and LogoutAll wrap theirs in "data", and Me puts the record
 * under "user".
 */
#include "handler/auth.h"

#include "dto/body.h"
#include "handler/account.h"
#include "handler/helpers.h"
#include "http/response.h"

namespace handler {

using namespace json::literals;

void AuthHandler::Login(http::Context& ctx) const {
  auto req = dto::Decode<dto::LoginRequest>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto res = service_->Login(ctx.call(), req->Account, req->Password, ctx.clientIP());
  if (!res) return fail(ctx, res.error());
  response::writeJSON(ctx, 200, json::Marshal(*res));
}

void AuthHandler::Refresh(http::Context& ctx) const {
  auto req = dto::Decode<dto::RefreshRequest>(ctx.body());
  if (!req) return invalidRequest(ctx);
  auto res = service_->Refresh(ctx.call(), req->RefreshToken);
  if (!res) return fail(ctx, res.error());
  response::writeJSON(ctx, 200, json::Marshal(*res));
}

// The session is named by the refresh token in the body; the user id stored by the auth guard is
// not read, here or in LogoutAll.
void AuthHandler::Logout(http::Context& ctx) const {
  auto req = dto::Decode<dto::RefreshRequest>(ctx.body());
  if (!req) return invalidRequest(ctx);
  if (auto done = service_->Logout(ctx.call(), req->RefreshToken); !done) return fail(ctx, done.error());
  renderOK(ctx);
}

void AuthHandler::LogoutAll(http::Context& ctx) const {
  auto req = dto::Decode<dto::RefreshRequest>(ctx.body());
  if (!req) return invalidRequest(ctx);
  // The result is a number, not just success: when the service reports 3, the answer is
  // {"data":{"revoked":3}}.
  auto revoked = service_->RevokeAllByRefresh(ctx.call(), req->RefreshToken);
  if (!revoked) return fail(ctx, revoked.error());
  json::Writer w;
  w.beginObject();
  w.key("data"_key);
  w.beginObject();
  w.key("revoked"_key);
  w.integer(*revoked);
  w.endObject();
  w.endObject();
  response::writeJSON(ctx, 200, w.take());
}

void AuthHandler::Me(http::Context& ctx) const {
  auto userID = signedInUser(ctx);
  // The 401 has already been sent by signedInUser, so a second answer here would be wrong.
  if (!userID) return;
  auto user = service_->Me(ctx.call(), *userID);
  if (!user) return fail(ctx, user.error());
  json::Writer w;
  w.beginObject();
  w.key("user"_key);
  writeJson(w, *user);
  w.endObject();
  response::writeJSON(ctx, 200, w.take());
}

// Goes through fail, so clients see the same error form as for an error returned by the service.
void AuthHandler::Busy(http::Context& ctx) const { fail(ctx, service::tooManyRequests(1)); }

std::unique_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> service) {
  return std::make_unique<AuthHandler>(std::move(service));
}

}  // namespace handler
