#include "pkg/jwt/jwt.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/digest/digest.h"
#include "pkg/json/json.h"
#include "pkg/jwt/base64url.h"

namespace jwt {

using namespace json::literals;

namespace {

namespace bj = boost::json;

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// HMAC contexts keyed once and kept by each thread. The one-call HMAC looks its algorithms up by name
// under locks that all threads share, and keys a fresh context each time: together several times the
// cost of the digests themselves on a token.
class KeyedMacs {
 public:
  // The context of `md` under the key of `keyID` (which always names the same key), keyed anew if
  // the thread has none; null when the library refuses.
  EVP_MAC_CTX* get(uint64_t keyID, std::string_view key, const EVP_MD* md) {
    for (Entry& e : entries_)
      if (e.keyID == keyID && e.md == md)
        return EVP_MAC_init(e.ctx.get(), nullptr, 0, nullptr) == 1 ? e.ctx.get() : nullptr;
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx(EVP_MAC_CTX_new(mac));
    if (!ctx) return nullptr;
    // Some OpenSSL versions refuse a null key pointer even with length 0.
    static const unsigned char kNoKey = 0;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), params) != 1)
      return nullptr;
    // A handful of secrets at most live in a process (tests make more): the oldest goes.
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back({keyID, md, std::move(ctx)});
    return entries_.back().ctx.get();
  }

 private:
  struct CtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  };
  struct Entry {
    uint64_t keyID;
    const EVP_MD* md;
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
  };
  static constexpr size_t kKept = 4;
  std::vector<Entry> entries_;
};

std::optional<std::string> hmac(const EVP_MD* md, uint64_t keyID, std::string_view key,
                                std::string_view data) {
  thread_local KeyedMacs macs;
  EVP_MAC_CTX* ctx = macs.get(keyID, key, md);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (ctx == nullptr ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, out, &len, sizeof out) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Names each manager's secret for the keyed contexts; a copy keeps the name, as it keeps the secret.
uint64_t nextKeyID() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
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

// The object's storage is `arena`'s, which must outlive it.
std::optional<bj::object> decodeObject(std::string_view segment, bj::monotonic_resource& arena) {
  auto text = base64urlDecode(segment);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  bj::value v = bj::parse(*text, ec, &arena);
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

std::optional<Claims> verify(std::string_view token, uint64_t keyID, std::string_view secret,
                             std::chrono::system_clock::time_point now) {
  const size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;

  // The two small objects are parsed into this one buffer rather than a dozen allocations; a larger
  // token spills over to the heap.
  unsigned char room[1024];
  bj::monotonic_resource arena(room, sizeof room);
  auto header = decodeObject(token.substr(0, dot1), arena);
  if (!header) return std::nullopt;
  auto payload = decodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1), arena);
  if (!payload) return std::nullopt;
  const EVP_MD* md = hmacAlgorithm(*header);
  if (md == nullptr) return std::nullopt;

  auto signature = base64urlDecode(token.substr(dot2 + 1));
  auto expected = hmac(md, keyID, secret, token.substr(0, dot2));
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
    : secret_(std::move(secret)), keyID_(nextKeyID()), expire_(expire), now_(std::move(now)) {}

std::expected<std::string, Error> Manager::Generate(uint32_t uid, std::string_view username,
                                                    std::string_view email) const {
  const auto exp = std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()) + expire_;
  json::Writer payload;
  payload.beginObject();
  payload.key("email"_key);
  payload.string(email);
  payload.key("exp"_key);
  payload.integer(exp.count());
  payload.key("uid"_key);
  payload.uinteger(uid);
  payload.key("username"_key);
  payload.string(username);
  payload.endObject();

  std::string token = base64urlEncode(kHeader);
  token += '.';
  token += base64urlEncode(payload.out());
  auto signature = hmac(EVP_sha256(), keyID_, secret_, token);
  if (!signature) return std::unexpected(Error{"jwt: signing failed"});
  token += '.';
  token += base64urlEncode(*signature);
  return token;
}

std::expected<Claims, Error> Manager::Parse(std::string_view token) const {
  auto claims = verify(token, keyID_, secret_, now_());
  if (!claims) return std::unexpected(ErrInvalidToken);
  return std::move(*claims);
}

}  // namespace jwt
