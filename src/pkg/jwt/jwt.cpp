#include "pkg/jwt/jwt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <optional>

#include "pkg/digest/digest.h"
#include "pkg/json/json.h"
#include "pkg/jwt/base64url.h"

namespace jwt {

namespace {

namespace bj = boost::json;

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::optional<std::string> hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  // Some OpenSSL versions refuse a null key pointer even with length 0.
  static const char kNoKey = 0;
  const void* keyBytes = key.empty() ? &kNoKey : key.data();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, keyBytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Only the HMAC-SHA-2 family is accepted, all under the one secret; anything else ("none", public-key
// algorithms, unknown names) would let a forger choose how the signature is checked.
const EVP_MD* hmacAlgorithm(const bj::object& header) {
  const bj::value* alg = header.if_contains("alg");
  const bj::string* name = alg ? alg->if_string() : nullptr;
  if (name == nullptr) return nullptr;
  if (*name == "HS256") return EVP_sha256();
  if (*name == "HS384") return EVP_sha384();
  if (*name == "HS512") return EVP_sha512();
  return nullptr;
}

std::optional<bj::object> decodeObject(std::string_view segment) {
  auto text = base64urlDecode(segment);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  bj::value v = bj::parse(*text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// Claims are numbers in the floating-point sense whichever way the parser stored them.
std::optional<double> number(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::int64:
      return static_cast<double>(v.get_int64());
    case bj::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case bj::kind::double_:
      return v.get_double();
    default:
      return std::nullopt;
  }
}

// The low 32 bits of the number truncated toward zero; 0 when it has no integer value.
uint32_t low32(double d) {
  if (!std::isfinite(d)) return 0;
  constexpr double kTwo32 = 4294967296.0;
  double m = std::fmod(std::trunc(d), kTwo32);
  if (m < 0) m += kTwo32;
  return static_cast<uint32_t>(m);
}

// exp must lie strictly after now and nbf not after it, both read as whole seconds. For a whole
// number N, now < N exactly when floor(now) < N, so comparing whole seconds loses nothing.
bool timely(const bj::object& payload, std::chrono::system_clock::time_point now) {
  const auto nowSec =
      static_cast<double>(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
  if (const bj::value* v = payload.if_contains("exp")) {
    auto exp = number(*v);
    if (!exp || !(nowSec < std::trunc(*exp))) return false;
  }
  if (const bj::value* v = payload.if_contains("nbf")) {
    auto nbf = number(*v);
    if (!nbf || nowSec < std::trunc(*nbf)) return false;
  }
  return true;
}

std::string stringClaim(const bj::object& payload, std::string_view key) {
  const bj::value* v = payload.if_contains(key);
  const bj::string* s = v ? v->if_string() : nullptr;
  return s ? std::string(*s) : std::string();
}

std::optional<Claims> verify(std::string_view token, std::string_view secret,
                             std::chrono::system_clock::time_point now) {
  const size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;

  auto header = decodeObject(token.substr(0, dot1));
  if (!header) return std::nullopt;
  auto payload = decodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!payload) return std::nullopt;
  const EVP_MD* md = hmacAlgorithm(*header);
  if (md == nullptr) return std::nullopt;

  auto signature = base64urlDecode(token.substr(dot2 + 1));
  auto expected = hmac(md, secret, token.substr(0, dot2));
  if (!signature || !expected || !digest::equalConstantTime(*signature, *expected)) return std::nullopt;

  if (!timely(*payload, now)) return std::nullopt;

  Claims claims;
  if (const bj::value* uid = payload->if_contains("uid")) {
    if (auto n = number(*uid)) claims.UserID = low32(*n);
  }
  claims.Username = stringClaim(*payload, "username");
  claims.Email = stringClaim(*payload, "email");
  return claims;
}

}  // namespace

Manager::Manager(std::string secret, std::chrono::seconds expire, Clock now)
    : secret_(std::move(secret)), expire_(expire), now_(std::move(now)) {}

std::expected<std::string, Error> Manager::Generate(uint32_t uid, std::string_view username,
                                                    std::string_view email) const {
  const auto exp = std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()) + expire_;
  json::Writer payload;
  payload.beginObject();
  payload.key("email");
  payload.string(email);
  payload.key("exp");
  payload.integer(exp.count());
  payload.key("uid");
  payload.uinteger(uid);
  payload.key("username");
  payload.string(username);
  payload.endObject();

  std::string token = base64urlEncode(kHeader);
  token += '.';
  token += base64urlEncode(payload.out());
  auto signature = hmac(EVP_sha256(), secret_, token);
  if (!signature) return std::unexpected(Error{"jwt: signing failed"});
  token += '.';
  token += base64urlEncode(*signature);
  return token;
}

std::expected<Claims, Error> Manager::Parse(std::string_view token) const {
  auto claims = verify(token, secret_, now_());
  if (!claims) return std::unexpected(ErrInvalidToken);
  return std::move(*claims);
}

}  // namespace jwt
