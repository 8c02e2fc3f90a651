#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

/// Access tokens: compact JWS tokens signed with HMAC-SHA-256 under the server secret.
namespace jwt {

struct Error {
  std::string Message;
  const std::string& what() const { return Message; }
};

/// The one error Parse returns, whatever the cause.
inline const Error ErrInvalidToken{"invalid token"};

struct Claims {
  uint32_t UserID = 0;
  std::string Username;
  std::string Email;
};

class Manager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// secret is the HMAC key as configured; expire the token lifetime. now is replaced in tests.
  Manager(std::string secret, std::chrono::seconds expire, Clock now = std::chrono::system_clock::now);

  /// An HS256 token for the user, expiring expire after now (whole seconds).
  std::expected<std::string, Error> Generate(uint32_t uid, std::string_view username,
                                             std::string_view email) const;
  /// Verifies an HS256, HS384 or HS512 token under the secret and reads back its claims.
  std::expected<Claims, Error> Parse(std::string_view token) const;

 private:
  std::string secret_;
  uint64_t keyID_;  ///< names the secret to the HMAC contexts each thread keeps keyed
  std::chrono::seconds expire_;
  Clock now_;
};

}  // namespace jwt
