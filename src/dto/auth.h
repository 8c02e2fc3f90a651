#pragma once

#include <cstdint>
#include <string>

#include "pkg/json/json.h"

namespace dto {

class BodyReader;

struct LoginRequest {
  std::string Account;  ///< user name or e-mail address
  std::string Password;

  void Read(BodyReader& r);
};

/// The body of refresh, sign-out and sign-out everywhere.
struct RefreshRequest {
  std::string RefreshToken;

  void Read(BodyReader& r);
};

struct UserPayload {
  uint32_t ID = 0;
  std::string Username;
  std::string Email;
};

struct LoginResponse {
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresIn = 0;  ///< seconds of access-token life
  UserPayload User;
};

struct RefreshResponse {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};

void writeJson(json::Writer& w, const UserPayload& u);
void writeJson(json::Writer& w, const LoginResponse& r);
void writeJson(json::Writer& w, const RefreshResponse& r);

}  // namespace dto
