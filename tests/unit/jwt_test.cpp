/*
 * Checks token signing, parsing and base64url decoding against tokens built separately with
 * OpenSSL. The helpers encode a header and a payload, sign the two and join the three parts; the
 * fixture's manager holds the same secret, so it should accept what they make unless a test spoils
 * something. That manager reads its time from a fixture member, which lets tests move the clock
 * without waiting.
 */
#include "pkg/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jwt/base64url.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The fixed present that the literal times below are set around: a token made now with the
// two-hour lifetime expires at 1700000000 + 7200 = 1700007200.
constexpr int64_t kNow = 1700000000;
const std::string kSecret = "s3cret";

// Independent of the code under test: OpenSSL's standard base64, made URL-safe and unpadded.
std::string b64url(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes but leaves out of its count. Two bytes need 4 + 1 = 5.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  out.resize(n);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), buf,
       &len);
  // The digest is raw bytes and may contain NULs, hence the explicit length.
  return std::string(reinterpret_cast<char*>(buf), len);
}

// The signature covers the encoded text with its dot, not the JSON. The digest and the header's
// alg are separate arguments, so a test can sign correctly under a header that claims something
// else.
std::string signedToken(const EVP_MD* md, std::string_view header, std::string_view payload,
                        std::string_view secret = kSecret) {
  const std::string input = b64url(header) + "." + b64url(payload);
  return input + "." + b64url(mac(md, secret, input));
}

std::string hs256(std::string_view payload) {
  return signedToken(EVP_sha256(), R"({"alg":"HS256","typ":"JWT"})", payload);
}

class JwtTest : public testing::Test {
 protected:
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(kNow));
  // The lambda reads now_ at each call, so a later change takes effect at once. now_ is declared
  // first and is therefore set before the manager is built.
  jwt::Manager manager_{kSecret, 2h, [this] { return now_; }};

  void expectInvalid(const std::string& token) {
    auto claims = manager_.Parse(token);
    // Stops before error() is read from a result that holds claims. It leaves only this helper;
    // the calling test goes on.
    ASSERT_FALSE(claims.has_value()) << token;
    EXPECT_EQ(claims.error().what(), "invalid token");
  }
};

TEST_F(JwtTest, GenerateWritesExactToken) {
  now_ += 700ms;  // a fraction of a second is cut off
  auto token = manager_.Generate(42, "alice<", "a@example.com");
  ASSERT_TRUE(token.has_value());
  // Keys are in alphabetical order and < is escaped: the comparison is of exact bytes, so a change
  // in either breaks it.
  const std::string payload =
      R"({"email":"a@example.com","exp":1700007200,"uid":42,"username":"alice\u003c"})";
  EXPECT_EQ(*token, hs256(payload));
  EXPECT_TRUE(token->starts_with("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."));
}

TEST_F(JwtTest, GenerateThenParse) {
  // The largest 32-bit id, which would come back wrong if it passed through a signed 32-bit
  // integer.
  auto token = manager_.Generate(4294967295u, "用户", "u@example.com");
  ASSERT_TRUE(token.has_value());
  auto claims = manager_.Parse(*token);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->UserID, 4294967295u);
  EXPECT_EQ(claims->Username, "用户");
  EXPECT_EQ(claims->Email, "u@example.com");
}

TEST_F(JwtTest, AcceptsOnlyHmacSha2) {
  const std::string payload = R"({"uid":7,"exp":1700000100})";
  const std::pair<const char*, const EVP_MD*> algorithms[] = {
      {"HS256", EVP_sha256()}, {"HS384", EVP_sha384()}, {"HS512", EVP_sha512()}};
  for (auto [name, md] : algorithms) {
    const std::string header = std::string(R"({"alg":")") + name + R"(","typ":"JWT"})";
    auto claims = manager_.Parse(signedToken(md, header, payload));
    ASSERT_TRUE(claims.has_value()) << name;
    EXPECT_EQ(claims->UserID, 7u);
  }
  const std::string none = b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(payload);
  // Three segments, the last one empty: the usual shape of an unsigned token.
  expectInvalid(none + ".");
  for (const char* header :
       {R"({"alg":"none"})", R"({"alg":"RS256"})", R"({"alg":"ES256"})", R"({"alg":"hs256"})",
        R"({"alg":"HS1024"})", R"({"alg":256})", R"({"typ":"JWT"})"}) {
    // Each of these carries a correct HMAC-SHA256 signature under the right secret, so only the
    // header can cause the refusal. The algorithm name is case-sensitive and must be a string.
    expectInvalid(signedToken(EVP_sha256(), header, payload));
  }
}

TEST_F(JwtTest, RefusesForgedOrMalformedTokens) {
  // A payload without exp is accepted when intact, so each refusal below comes from the damage
  // done and not from expiry.
  const std::string good = hs256(R"({"uid":7})");
  const auto dot1 = good.find('.'), dot2 = good.rfind('.');
  // Header and signature stay as they were while the payload changes, so the signature no longer
  // fits.
  const std::string tampered = good.substr(0, dot1 + 1) + b64url(R"({"uid":8})") + good.substr(dot2);
  expectInvalid(tampered);
  expectInvalid(signedToken(EVP_sha256(), R"({"alg":"HS256"})", R"({"uid":7})", "other"));
  expectInvalid(good.substr(0, dot2 + 1));  // no signature
  expectInvalid(good + "=");                // padding
  expectInvalid(good.substr(0, dot2));      // two segments
  expectInvalid(good + ".x");               // four segments
  expectInvalid("+" + good.substr(1));      // character outside base64url
  expectInvalid(" " + good);
  expectInvalid("");
  expectInvalid(hs256("[1,2]"));  // payload not an object
  expectInvalid(hs256("{\"uid\":"));
  expectInvalid(signedToken(EVP_sha256(), R"(["HS256"])", R"({"uid":7})"));
}

TEST_F(JwtTest, TimeChecksHaveNoLeeway) {
  struct Case {
    const char* payload;
    bool ok;
  };
  const Case cases[] = {
      {R"({"exp":1700000000})", false},  // exactly now
      {R"({"exp":1699999999})", false},    {R"({"exp":1700000001})", true},
      {R"({"exp":1700000000.9})", false},  // read as whole seconds
      {R"({"exp":1.7000000010e9})", true}, {R"({"exp":"1800000000"})", false},
      {R"({"exp":null})", false},          {R"({})", true},  // no exp: no expiry check
      {R"({"nbf":1700000000})", true},     {R"({"nbf":1700000001})", false},
      {R"({"nbf":"0"})", false},           {R"({"iat":1800000000})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(manager_.Parse(hs256(c.payload)).has_value(), c.ok) << c.payload;
}

TEST_F(JwtTest, ExpiryFollowsTheClock) {
  auto token = manager_.Generate(1, "u", "e");
  ASSERT_TRUE(token.has_value());
  // One millisecond short of 1700007200 the token still passes; the next step lands on that second
  // and ends it.
  now_ += 2h - 1ms;
  EXPECT_TRUE(manager_.Parse(*token).has_value());
  now_ += 1ms;
  expectInvalid(*token);
}

// A missing or wrongly typed claim reads as zero or empty and doesn't refuse the token. Numbers
// lose their fraction and keep the low 32 bits: 4294967301 - 4294967296 = 5, and -1 becomes
// 4294967295.
TEST_F(JwtTest, ClaimReadBack) {
  struct Case {
    const char* payload;
    uint32_t uid;
    const char* username;
  };
  const Case cases[] = {
      {R"({"username":"bob"})", 0, "bob"},
      {R"({"uid":"42","username":7})", 0, ""},
      {R"({"uid":true})", 0, ""},
      {R"({"uid":42.9})", 42, ""},
      {R"({"uid":4.2e1})", 42, ""},
      {R"({"uid":-1})", 4294967295u, ""},
      {R"({"uid":4294967301})", 5, ""},
      {R"({"uid":18446744073709551615})", 0, ""},  // 2^64 as a floating-point value
  };
  for (const auto& c : cases) {
    auto claims = manager_.Parse(hs256(c.payload));
    ASSERT_TRUE(claims.has_value()) << c.payload;
    EXPECT_EQ(claims->UserID, c.uid) << c.payload;
    EXPECT_EQ(claims->Username, c.username) << c.payload;
    EXPECT_EQ(claims->Email, "") << c.payload;
  }
}

}  // namespace

// Each thread keeps a keyed HMAC context per secret: a token signed under one secret must never pass
// under another, whichever was keyed first, also once more secrets have come and gone than it keeps.
TEST(JwtManagers, EachSecretChecksOnlyItsOwnTokens) {
  std::vector<std::unique_ptr<jwt::Manager>> managers;
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) {
    managers.push_back(std::make_unique<jwt::Manager>("secret-" + std::to_string(i), 2h));
    // Ids start at 1, so a match can't be confused with the 0 of a missing claim.
    tokens.push_back(*managers.back()->Generate(uint32_t(i + 1), "user" + std::to_string(i), ""));
  }
  // The second round returns to each secret after all the others have been used, when its context
  // may have been replaced and must be keyed afresh.
  for (int round = 0; round < 2; ++round)
    for (size_t m = 0; m < managers.size(); ++m)
      for (size_t t = 0; t < tokens.size(); ++t) {
        auto claims = managers[m]->Parse(tokens[t]);
        EXPECT_EQ(claims.has_value(), m == t) << "manager " << m << ", token " << t;
        if (claims) {
          EXPECT_EQ(claims->UserID, m + 1);
        }
      }
}

// The decoder reads four characters at a time and the last one to three apart: every tail length,
// every byte value, and a character outside the alphabet at every place.
TEST(Base64url, DecodesTheStandardEncodingAndRefusesStrayCharacters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(jwt::base64urlDecode(b64url(all)), all);
  for (size_t n = 0; n <= 12; ++n)
    for (size_t from : {size_t{0}, size_t{120}, 256 - n}) {
      const std::string data = all.substr(from, n);
      EXPECT_EQ(jwt::base64urlDecode(b64url(data)), data) << "length " << n << " from " << from;
    }
  // Three groups, then a tail of two characters or of three.
  for (const std::string& text : {b64url("0123456789"), b64url("0123456789a")})
    for (size_t at = 0; at < text.size(); ++at)
      for (char stray : {'+', '/', '=', '.', '\0', '\xff'}) {
        std::string bad = text;
        // Overwriting keeps the length, so only the character can be the reason for refusal. Plus
        // and slash belong to the standard alphabet but not to the URL-safe one.
        bad[at] = stray;
        EXPECT_EQ(jwt::base64urlDecode(bad), std::nullopt) << text << " at " << at << ": " << int(stray);
      }
  EXPECT_EQ(jwt::base64urlDecode("AAAAA"), std::nullopt);  // a lone sixth bit group is no byte
}
