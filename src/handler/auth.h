#pragma once

#include <memory>

#include "http/context.h"
#include "service/auth.h"

namespace handler {

/// POST /login, /refresh, /logout, /logout-all and GET /me (behind the auth guard).
class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<service::AuthService> service) : service_(std::move(service)) {}

  void Login(http::Context& ctx) const;
  void Refresh(http::Context& ctx) const;
  void Logout(http::Context& ctx) const;
  void LogoutAll(http::Context& ctx) const;
  void Me(http::Context& ctx) const;
  /// The answer to a sign-in that cannot be taken now: 429, try again in a second.
  void Busy(http::Context& ctx) const;

 private:
  std::shared_ptr<service::AuthService> service_;
};

std::unique_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> service);

}  // namespace handler
