#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dto/auth.h"
#include "pkg/call/context.h"
#include "pkg/jwt/jwt.h"
#include "repository/refresh_token.h"
#include "repository/user.h"
#include "service/error.h"
#include "service/login_throttle.h"
#include "service/password.h"

namespace service {

/// Sign-in with access and refresh tokens, sign-out, and the signed-in user's own record.
class AuthService {
 public:
  virtual ~AuthService() = default;
  /// Checks the password of the active user named by user name or e-mail, revokes the user's earlier
  /// refresh tokens and issues both tokens. 401 "invalid credentials" for any failed check; 429 "too many
  /// requests" with RetryAfter while the account or the client's address has failed too often.
  virtual std::expected<dto::LoginResponse, Error> Login(const call::Context& ctx, std::string_view account,
                                                         std::string_view password,
                                                         std::string_view clientAddress) const = 0;
  /// A new access token for a live refresh token, which itself stays as it is.
  virtual std::expected<dto::RefreshResponse, Error> Refresh(const call::Context& ctx,
                                                             std::string_view refreshToken) const = 0;
  /// Revokes the refresh token; an unknown token is no error.
  virtual std::expected<void, Error> Logout(const call::Context& ctx,
                                            std::string_view refreshToken) const = 0;
  /// Revokes every refresh token of the token's user, whatever the presented token's state; the count
  /// holds the tokens that were live or expired before.
  virtual std::expected<int64_t, Error> RevokeAllByRefresh(const call::Context& ctx,
                                                           std::string_view refreshToken) const = 0;
  virtual std::expected<dto::UserPayload, Error> Me(const call::Context& ctx, uint32_t userID) const = 0;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;
using PasswordCheck = std::function<bool(std::string_view password, std::string_view hash)>;

/// What sign-in does against password guessing.
struct LoginGuard {
  std::shared_ptr<LoginThrottle> throttle{};             ///< null: failed sign-ins are not counted
  PasswordCheck checkPassword = service::checkPassword;  ///< replaced in tests to watch the checks
};

/// accessTTLSeconds is reported as "expires_in"; refresh tokens live refreshExpireHours. `now` is
/// replaced in tests. The manager must outlive the service.
std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<repository::UserRepository> users,
                                            std::shared_ptr<repository::RefreshTokenRepository> refresh,
                                            const jwt::Manager& jwt, int64_t accessTTLSeconds,
                                            int64_t refreshExpireHours,
                                            Clock now = std::chrono::system_clock::now,
                                            LoginGuard guard = {});

/// A fresh refresh token and its stored digest.
struct NewRefresh {
  std::string Token;   ///< 64 lower-case hex characters of 32 random bytes
  std::string Digest;  ///< hashToken(Token)
};

/// Draws a refresh token from the cryptographic random source; the error is the source's message.
std::expected<NewRefresh, std::string> newRefreshToken();

/// The stored form of a refresh token: lower-case hex of SHA-256 over its text.
std::string hashToken(std::string_view token);

}  // namespace service
