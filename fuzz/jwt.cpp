// Access tokens from the Authorization header. The first input byte, modulo 3, picks how the rest is used:
//   0: the rest is a token as a client sends it;
//   1: the rest is a header and a payload (split at the first "\n") that the harness signs with the
//      server's secret (HS256, HS384 or HS512 by the byte divided by 3), so that the claim checks
//      behind the signature are reached;
//   2: the rest holds a user name and an e-mail address (split at "\n") that go into a token of our
//      own, which must read back with the same claims.
#include "pkg/jwt/jwt.h"

#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "pkg/json/json.h"
#include "support/tokens.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSecret = "fuzz-jwt-secret";
constexpr int64_t kNow = 1700000000;

const jwt::Manager& manager() {
  static const jwt::Manager m(std::string(kSecret), 2h, [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  });
  return m;
}

// What a string claim reads back as after the writer escaped it (invalid UTF-8 becomes U+FFFD).
std::string afterWriting(std::string_view s) {
  std::string literal;
  json::appendString(literal, s);
  return std::string(boost::json::parse(literal).as_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nl = rest.find('\n');
  const std::string_view first = rest.substr(0, nl);
  const std::string_view second = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

  switch (mode % 3) {
    case 0:
      (void)manager().Parse(rest);
      break;
    case 1: {
      const EVP_MD* mds[] = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
      (void)manager().Parse(testing_support::craftToken(mds[mode / 3 % 3], first, second, kSecret));
      break;
    }
    case 2: {
      const uint32_t uid = size;
      auto token = manager().Generate(uid, first, second);
      FUZZ_CHECK(token.has_value());
      auto claims = manager().Parse(*token);
      FUZZ_CHECK(claims.has_value());
      FUZZ_CHECK(claims->UserID == uid && claims->Username == afterWriting(first) &&
                 claims->Email == afterWriting(second));
      break;
    }
  }
  return 0;
}
