#include "dto/auth.h"

#include "dto/body.h"

namespace dto {

void LoginRequest::Read(BodyReader& r) {
  r.required("account", Account);
  r.required("password", Password);
}

void RefreshRequest::Read(BodyReader& r) { r.required("refresh_token", RefreshToken); }

void writeJson(json::Writer& w, const UserPayload& u) {
  w.beginObject();
  w.key("id");
  w.uinteger(u.ID);
  w.key("username");
  w.string(u.Username);
  w.key("email");
  w.string(u.Email);
  w.endObject();
}

void writeJson(json::Writer& w, const LoginResponse& r) {
  w.beginObject();
  w.key("access_token");
  w.string(r.AccessToken);
  w.key("refresh_token");
  w.string(r.RefreshToken);
  w.key("expires_in");
  w.integer(r.ExpiresIn);
  w.key("user");
  writeJson(w, r.User);
  w.endObject();
}

void writeJson(json::Writer& w, const RefreshResponse& r) {
  w.beginObject();
  w.key("access_token");
  w.string(r.AccessToken);
  w.key("expires_in");
  w.integer(r.ExpiresIn);
  w.endObject();
}

}  // namespace dto
