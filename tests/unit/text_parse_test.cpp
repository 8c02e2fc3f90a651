#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/text/decimal.h"
#include "pkg/text/percent.h"
#include "pkg/text/query.h"

namespace {

// One parser serves query numbers (after an ASCII trim), configuration numbers and signature times.
TEST(ParseDecimal, SignDigitsAndRange) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"+7", 7},
      {"-0", 0},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parseDecimal(c.in), c.want) << "'" << c.in << "'";
}

// A path keeps "+"; a query component reads it as a space. Both refuse a broken escape.
TEST(PercentDecode, PlusRuleAndBrokenEscapes) {
  struct Case {
    std::string in;
    std::optional<std::string> path, query;
  } cases[] = {
      {"a+b", "a+b", "a b"},
      {"", "", ""},
      {"/looks/a%20b+c/d", "/looks/a b+c/d", "/looks/a b c/d"},
      {"+%41+", "+A+", " A "},
      {"%41%4a%4A%2B", "AJJ+", "AJJ+"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"%e7%a7%80", "\xe7\xa7\x80", "\xe7\xa7\x80"},
      {"%", std::nullopt, std::nullopt},
      {"x%4", std::nullopt, std::nullopt},
      {"%4g", std::nullopt, std::nullopt},
      {"%%41", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percentDecode(c.in, text::Plus::kLiteral), c.path) << c.in;
    EXPECT_EQ(text::percentDecode(c.in, text::Plus::kSpace), c.query) << c.in;
  }
}

// Readers of parameters skip a broken pair and keep the rest; the feed log, which must not rewrite
// what it cannot read, sees that one was broken.
TEST(ParseQuery, PairsInOrderAndBrokenPairsLeftOut) {
  const text::QueryPairs want{{"a", "1"}, {"a", "2"}, {"b", "x y!"}, {"c", "ok"}, {"d", ""}, {"", "e"}};
  const auto parsed = text::parseQuery("a=1&a=2&b=x+y%21&c=%zz&c=ok&&d&=e&f%=1");
  EXPECT_EQ(parsed.pairs, want);
  EXPECT_TRUE(parsed.broken);

  const auto clean = text::parseQuery("&token=a%3Db&&x=");
  EXPECT_EQ(clean.pairs, (text::QueryPairs{{"token", "a=b"}, {"x", ""}}));
  EXPECT_FALSE(clean.broken);
  EXPECT_TRUE(text::parseQuery("").pairs.empty());
}

}  // namespace
