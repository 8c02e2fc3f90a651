/*
 * Reads the sign-in and refresh bodies and writes their replies as JSON. The Read methods return
 * nothing: a missing or empty member turns the reader's ok() false, which Decode checks
 * afterwards.
 */
#include "dto/auth.h"

#include "dto/body.h"

namespace dto {

using namespace json::literals;

void LoginRequest::Read(BodyReader& r) {
  r.required("account", Account);
  r.required("password", Password);
}

void RefreshRequest::Read(BodyReader& r) { r.required("refresh_token", RefreshToken); }

void writeJson(json::Writer& w, const UserPayload& u) {
  w.beginObject();
  w.key("id"_key);
  w.uinteger(u.ID);
  w.key("username"_key);
  w.string(u.Username);
  w.key("email"_key);
  w.string(u.Email);
  w.endObject();
}

void writeJson(json::Writer& w, const LoginResponse& r) {
  w.beginObject();
  w.key("access_token"_key);
  w.string(r.AccessToken);
  w.key("refresh_token"_key);
  w.string(r.RefreshToken);
  w.key("expires_in"_key);
  w.integer(r.ExpiresIn);
  w.key("user"_key);
  // The nested call writes its own braces, so only the key comes before it.
  writeJson(w, r.User);
  w.endObject();
}

// The reply has no refresh token and no user.
void writeJson(json::Writer& w, const RefreshResponse& r) {
  w.beginObject();
  w.key("access_token"_key);
  w.string(r.AccessToken);
  w.key("expires_in"_key);
  w.integer(r.ExpiresIn);
  w.endObject();
}

}  // namespace dto
