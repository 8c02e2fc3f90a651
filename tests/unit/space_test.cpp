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
  for (const auto& [in, want] : cases) EXPECT_EQ(text::trimUnicodeSpace(in), want) << in;
}

// Numbers and flags in a query and configuration text trim ASCII only: a no-break space or an
// ideographic space there is not white space, while ids and words lose it.
TEST(TrimSpace, AsciiRuleKeepsWhatOnlyTheUnicodeRuleTrims) {
  struct Case {
    std::string in, ascii, unicode;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {" 7 ", "7", "7"},
      {"\u00A07\u00A0", "\u00A07\u00A0", "7"},
      {"\u3000 7 \u3000", "\u3000 7 \u3000", "7"},
      {" \u2028x\u0085 ", "\u2028x\u0085", "x"},
      {"\x85x\xA0", "\x85x\xA0", "\x85x\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trimAsciiSpace(c.in), c.ascii) << c.in;
    EXPECT_EQ(text::trimUnicodeSpace(c.in), c.unicode) << c.in;
  }
}

}  // namespace
