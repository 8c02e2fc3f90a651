#include "service/password.h"

#include <gtest/gtest.h>

#include <set>

#include "service/auth.h"
#include "support/accounts.h"

namespace {

using testing_support::bcryptHash;

std::string sha256crypt(const char* password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$5$", 0, nullptr, 0, salt, sizeof salt), nullptr);
  crypt_data data{};
  std::string hash = crypt_rn(password, salt, &data, sizeof data);
  EXPECT_TRUE(hash.starts_with("$5$")) << hash;
  EXPECT_STREQ(crypt_rn(password, hash.c_str(), &data, sizeof data), hash.c_str());
  return hash;
}

TEST(PasswordTest, VerifiesBcryptHashesOfEachPrefix) {
  for (std::string prefix : {"$2a$", "$2b$", "$2y$"}) {
    const std::string hash = bcryptHash("correct horse", prefix);
    ASSERT_TRUE(hash.starts_with(prefix)) << hash;
    EXPECT_TRUE(service::checkPassword("correct horse", hash)) << prefix;
    EXPECT_FALSE(service::checkPassword("correct horsE", hash)) << prefix;
    EXPECT_FALSE(service::checkPassword("", hash)) << prefix;
  }
}

TEST(PasswordTest, RefusesUnusableHashesAndCutPasswords) {
  const std::string hash = bcryptHash("pw");
  EXPECT_FALSE(service::checkPassword(std::string("pw\0tail", 7), hash));  // would be cut at the NUL
  for (std::string stored : {std::string(), std::string("*0"), std::string("pw"), hash.substr(0, 20),
                             hash + "x", std::string("$2b$04$") + std::string(53, '!'),
                             sha256crypt("pw"),  // a valid hash, but not bcrypt
                             std::string("$2b$04$\0", 8) + hash.substr(7)})
    EXPECT_FALSE(service::checkPassword("pw", stored)) << stored;
}

TEST(PasswordTest, DemoUserSignsIn) {
  // The hash stored for user "demo" in db/demo.sql.
  EXPECT_TRUE(service::checkPassword("demo-password-2026",
                                     "$2b$10$MCL/6rPWsiXPANAe3TQRTO/oyE47GMJgkPqltUBUpzBf8vwvVyq5O"));
}

// An unknown account is checked against the dummy: a hash crypt cannot use would fail at once and so
// tell unknown accounts apart by time. It must be a whole bcrypt hash of the demo hash's cost.
TEST(PasswordTest, DummyHashIsAUsableBcryptHashOfTheUsualCost) {
  const std::string dummy(service::kDummyPasswordHash);
  ASSERT_TRUE(dummy.starts_with("$2b$10$")) << dummy;
  crypt_data data{};
  const char* computed = crypt_rn("any password", dummy.c_str(), &data, sizeof data);
  ASSERT_NE(computed, nullptr);
  EXPECT_EQ(std::string(computed).size(), dummy.size());
  EXPECT_EQ(std::string(computed).substr(0, 29), dummy.substr(0, 29)) << "same cost and salt";
  EXPECT_FALSE(service::checkPassword("any password", dummy));
}

TEST(RefreshTokenTest, DigestIsSha256HexOfTheText) {
  EXPECT_EQ(service::hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto fresh = service::newRefreshToken();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Token.size(), 64u);
    EXPECT_EQ(fresh->Token.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh->Token;
    EXPECT_EQ(fresh->Digest, service::hashToken(fresh->Token));
    EXPECT_NE(fresh->Digest, fresh->Token);
    EXPECT_TRUE(seen.insert(fresh->Token).second);
  }
}

}  // namespace
