/*
 * Checks the public form of numeric ids: a keyed, reversible scrambling of a 32-bit number,
 * written as eight base-62 digits, optionally behind a type letter. Fixed expected values pin the
 * scrambling itself, and the other tests cover the round trip, the base-62 step, the input that
 * decoding forgives or refuses, and where the key comes from. The key is shared by the whole
 * process, so the fixture sets it again before each test.
 */
#include "pkg/hashid/hashid.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* kIllegal = "invalid hashid: 含非法字符";

class HashidTest : public testing::Test {
 protected:
  // KeySources leaves another key and fallback salt behind, so without this the expected IDs would
  // depend on the order of the tests.
  void SetUp() override {
    hashid::SetFallbackSalt("");
    hashid::Init("test-secret");
  }
};

TEST_F(HashidTest, KnownPublicIDs) {
  // Computed outside this code base from SHA-256 of the secret and the 8-round network.
  EXPECT_EQ(hashid::Encode(0), "001dMYH4");
  EXPECT_EQ(hashid::Encode(1), "001V3arg");
  EXPECT_EQ(hashid::Encode(42), "0001wqWc");
  EXPECT_EQ(hashid::Encode(4294967295u), "002OtSYs");
  EXPECT_EQ(hashid::EncodeTyped('r', 42), "r0001wqWc");
}

TEST_F(HashidTest, RoundTripAcrossTheRange) {
  std::unordered_set<std::string> seen;
  // A failed ASSERT leaves only this lambda, so the loops below go on to the next id. Recording
  // each ID in seen shows that no two ids share one, which also means no id may be checked twice.
  auto check = [&](uint32_t id) {
    const std::string pub = hashid::Encode(id);
    ASSERT_EQ(pub.size(), 8u) << id;
    // Six base-62 digits reach 62^6, about 56.8 billion, which is more than 2^32, so the first two
    // of the eight digits are zeros for every id.
    ASSERT_TRUE(pub.starts_with("00")) << pub;
    ASSERT_EQ(pub.find_first_not_of(kAlphabet), std::string::npos) << pub;
    ASSERT_TRUE(seen.insert(pub).second) << "collision at " << id;
    auto back = hashid::Decode(pub);
    ASSERT_TRUE(back.has_value()) << pub;
    ASSERT_EQ(*back, id);
    const std::string typed = hashid::EncodeTyped('s', id);
    ASSERT_EQ(typed.size(), 9u);
    auto t = hashid::DecodeTyped(typed);
    ASSERT_TRUE(t.has_value()) << typed;
    ASSERT_EQ(t->Type, 's');
    ASSERT_EQ(t->ID, id);
  };
  for (uint32_t id = 0; id < 1000; ++id) check(id);
  // The counter is 64 bits wide so that the last step can pass 2^32 without wrapping to small ids.
  // The step is 458759 and the last id reached is 4294902758, short of the final thousand checked
  // below, so seen meets no id twice.
  for (uint64_t id = 1000; id < 4294967295u; id += 65537 * 7) check(uint32_t(id));
  for (uint32_t id = 4294967295u; id > 4294967295u - 1000; --id) check(id);
}

TEST_F(HashidTest, Base62Step) {
  // The digits run 0-9, a-z, A-Z: 61 is the last digit "Z", 62 carries to "10", and 3844 is 62
  // squared, hence "100" before padding.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "00000000"}, {61, "0000000Z"}, {62, "00000010"}, {3844, "00000100"}, {4294967295u, "004GFfc3"}};
  for (const auto& [x, text] : cases) {
    EXPECT_EQ(hashid::toBase62(x), text);
    EXPECT_EQ(hashid::fromBase62(text), x);
  }
  for (const char* s : {"004GFfc3", "4GFfc3", "00004GFfc3"})
    EXPECT_EQ(hashid::fromBase62(s), 4294967295u) << s;
  // One more than "4GFfc3", the largest 32-bit value.
  EXPECT_EQ(hashid::fromBase62("4GFfc4"), 0u);  // wraps modulo 2^32
}

TEST_F(HashidTest, DecodeIsLenient) {
  const std::string pub = hashid::Encode(123456);
  // Leading zeros carry no value, so an ID decodes the same with them cut off or with more added.
  const std::string trimmed = pub.substr(pub.find_first_not_of('0'));
  for (const std::string& s :
       {" " + pub + " ", "\t" + pub + "\r\n", "\u00A0" + pub + "\u3000\u2029", trimmed, "000" + pub}) {
    auto id = hashid::Decode(s);
    ASSERT_TRUE(id.has_value()) << s;
    EXPECT_EQ(*id, 123456u) << s;
  }
}

TEST_F(HashidTest, DecodeErrors) {
  const std::string pub = hashid::Encode(7);
  // White space is forgiven only at the ends: the blank inside "00ab cd" is an illegal character
  // like "-" or "_".
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty hashid"},   {" \t\n\u00A0", "empty hashid"}, {"00ab-cd", kIllegal},
      {"00ab_cd", kIllegal},  {"00ab cd", kIllegal},           {pub + "é", kIllegal},
      {"00ab\xFF", kIllegal}, {"\u200B" + pub, kIllegal},  // zero-width space is not white space
  };
  for (const auto& [in, msg] : cases) {
    auto id = hashid::Decode(in);
    ASSERT_FALSE(id.has_value()) << in;
    EXPECT_EQ(id.error().what(), msg) << in;
  }
}

TEST_F(HashidTest, DecodeTypedCases) {
  const std::string pub = hashid::Encode(99);
  for (const std::string& s :
       {std::string("r"), std::string(" r "), std::string(""), std::string("\u3000")}) {
    auto t = hashid::DecodeTyped(s);
    ASSERT_FALSE(t.has_value()) << s;
    EXPECT_EQ(t.error().what(), "invalid typed hashid");
  }
  // Any such letter is accepted and handed back in Type, so code that expects one kind of ID has
  // to compare it itself.
  auto x = hashid::DecodeTyped("x" + pub);
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->Type, 'x');
  EXPECT_EQ(x->ID, 99u);
  // An untyped ID reads its first "0" as the letter, and the rest is the same id.
  auto untyped = hashid::DecodeTyped(pub);
  ASSERT_TRUE(untyped.has_value());
  EXPECT_EQ(untyped->Type, '0');
  EXPECT_EQ(untyped->ID, 99u);
  auto bad = hashid::DecodeTyped("r00ab-cd");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().what(), kIllegal);
}

TEST_F(HashidTest, KeySources) {
  hashid::Init("");
  EXPECT_TRUE(hashid::UsingEmptyKey());
  EXPECT_EQ(hashid::Encode(0), "001eJWRg");  // SHA-256 of the empty string

  hashid::SetFallbackSalt("salt");
  hashid::Init("");
  EXPECT_FALSE(hashid::UsingEmptyKey());
  // The fallback salt keys IDs just as the same text does when given to Init as the secret.
  const std::string underSalt = hashid::Encode(5);
  hashid::Init("salt");
  EXPECT_EQ(hashid::Encode(5), underSalt);

  // The fallback is still set here, and an explicit secret takes precedence over it.
  hashid::Init("other");
  EXPECT_NE(hashid::Encode(5), underSalt);
  EXPECT_FALSE(hashid::UsingEmptyKey());
}

}  // namespace
