#include "pkg/text/space.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" a b ", "a b"},
      {"\u00A0\u0085x\u1680", "x"},
      {"\u2000\u200Ax\u2028\u2029\u202F\u205F\u3000", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"x\u00A1", "x\u00A1"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // a bare continuation byte is not a no-break space
      {"\xC2", "\xC2"},
      {"\xE3\x80", "\xE3\x80"},
      {"秀 ", "秀"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::trimSpace(in), want) << in;
}

}  // namespace
