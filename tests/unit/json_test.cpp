/*
 * Checks JSON output byte for byte: string escaping, the writer's commas and nesting, the text of
 * numbers, and marshalling of containers. Escaping is driven by a table that feeds one
 * parameterised test. The writer tests make their calls in document order, since the writer
 * appends as it goes, and compare the text at the end.
 */
#include "pkg/json/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct EscapeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only characters
  // googletest accepts there.
  const char* name;
  std::string in;
  std::string want;  // the literal, quotes included
};

class JsonEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, WritesExactBytes) {
  std::string out;
  json::appendString(out, GetParam().in);
  EXPECT_EQ(out, GetParam().want);
}

// Nineteen bytes put the character under test at index 19, past the first sixteen, with ordinary
// text on both sides.
const std::string kPad(19, 'a');

const EscapeCase kEscapeCases[] = {
    EscapeCase{"empty", "", R"("")"},
    EscapeCase{"plain", "hello world", R"("hello world")"},
    EscapeCase{"html", "<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
    EscapeCase{"quoteBackslash", "a\"b\\c/", R"("a\"b\\c/")"},
    EscapeCase{"shortControls", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
    EscapeCase{"otherControls", std::string("\x00\x01\x1f\x7f", 4),
               R"("\u0000\u0001\u001f)"
               "\x7f\""},
    EscapeCase{"validMultibyte", "秀场 é 😀", "\"秀场 é 😀\""},
    EscapeCase{"lineSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
    EscapeCase{"otherE2Kept", "\u2027\u202a", "\"\u2027\u202a\""},
    EscapeCase{"literalReplacementKept", "\uFFFD", "\"\uFFFD\""},
    EscapeCase{"strayContinuation", "a\x80z", R"("a\ufffdz")"},
    EscapeCase{"twoStrayBytes", "\x80\xBF", R"("\ufffd\ufffd")"},
    EscapeCase{"badLeads", "\xC0\xC1\xF5\xFF", R"("\ufffd\ufffd\ufffd\ufffd")"},
    EscapeCase{"overlongTwoByte", "\xC0\xAF", R"("\ufffd\ufffd")"},
    EscapeCase{"overlongThreeByte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
    EscapeCase{"overlongFourByte", "\xF0\x8F\xBF\xBF", R"("\ufffd\ufffd\ufffd\ufffd")"},
    EscapeCase{"encodedSurrogate", "\xED\xA0\x80x", R"("\ufffd\ufffd\ufffdx")"},
    EscapeCase{"aboveMaxCodePoint", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    EscapeCase{"truncatedAtEnd", "ok\xE4\xB8", R"("ok\ufffd")"},
    EscapeCase{"truncatedFourByte", "\xF0\x9F\x98z", R"("\ufffdz")"},
    EscapeCase{"truncatedThenValid", "\xE4\xB8秀", "\"\\ufffd秀\""},
    EscapeCase{"loneLeadAtEnd", "x\xC3", R"("x\ufffd")"},
    EscapeCase{"escapeAfterMultibyte", "秀<", "\"秀\\u003c\""},
    // The last byte of the longest string shorter than a block.
    EscapeCase{"shortLastByte", "abcdefghijklmn&", R"("abcdefghijklmn\u0026")"},
    // Inside a later block of sixteen bytes, which are looked at together: each kind still found.
    EscapeCase{"longPlain", std::string(40, 'a'), "\"" + std::string(40, 'a') + "\""},
    EscapeCase{"lateQuote", kPad + "\"" + kPad, "\"" + kPad + "\\\"" + kPad + "\""},
    EscapeCase{"lateBackslash", kPad + "\\" + kPad, "\"" + kPad + "\\\\" + kPad + "\""},
    EscapeCase{"lateHtml", kPad + "<>&" + kPad, "\"" + kPad + R"(\u003c\u003e\u0026)" + kPad + "\""},
    EscapeCase{"lateControl", kPad + "\x1f" + kPad, "\"" + kPad + R"(\u001f)" + kPad + "\""},
    EscapeCase{"lateStrayByte", kPad + "\x80" + kPad, "\"" + kPad + R"(\ufffd)" + kPad + "\""},
    EscapeCase{"lateMultibyte", kPad + "秀" + kPad, "\"" + kPad + "秀" + kPad + "\""},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonEscape, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, WritesCompactNestedValues) {
  json::Writer w;
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(-1);
  // The largest 64-bit unsigned value, which a detour through a double would round.
  w.uinteger(18446744073709551615ull);
  w.boolean(true);
  w.null();
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  // Keys are escaped just as string values are.
  w.key("<k>");
  // Raw text goes in unescaped, so the caller must pass valid JSON.
  w.raw(R"({"x":1})");
  w.key("s");
  w.string("v");
  w.endObject();
  EXPECT_EQ(w.take(), R"({"a":[-1,18446744073709551615,true,null,{},[]],"\u003ck\u003e":{"x":1},"s":"v"})");
}

// A key fixed in the program takes its comma as a key given at run time does: first in an object, after
// a value, after a nested object or array.
TEST(JsonWriter, FixedKeysWriteWhatRunTimeKeysWrite) {
  using namespace json::literals;
  // Generic parameters let one sequence of calls run with both kinds of key, so a difference in
  // output can come only from the keys.
  auto write = [](auto key1, auto key2, auto key3) {
    json::Writer w;
    w.beginObject();
    w.key(key1);
    w.integer(1);
    w.key(key2);
    w.beginObject();
    w.key(key1);
    w.beginArray();
    w.endArray();
    w.key(key3);
    w.string("v");
    w.endObject();
    w.key(key3);
    w.null();
    w.endObject();
    return w.take();
  };
  const std::string fixed = write("id"_key, "brand_name"_key, "x"_key);
  EXPECT_EQ(fixed, write(std::string_view("id"), std::string_view("brand_name"), std::string_view("x")));
  // Equal outputs could still both be wrong, so the text itself is pinned as well.
  EXPECT_EQ(fixed, R"({"id":1,"brand_name":{"id":[],"x":"v"},"x":null})");
}

TEST(JsonWriter, WritesOverTheTextOfTheRoomItIsGiven) {
  // The string is handed over for its storage; its old text must not show in the result.
  json::Writer w(std::string(R"({"stale":1})"));
  w.beginArray();
  w.string("x");
  w.endArray();
  EXPECT_EQ(w.take(), R"(["x"])");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double in;
    const char* want;
  };
  // Whole values up to 2^53 in size, 9007199254740992, print without fraction or exponent. Others
  // take the shortest digits that read back the same, so a third has sixteen.
  const Case cases[] = {
      {42.0, "42"},
      {0.0, "0"},
      {-7.0, "-7"},
      {4294967295.0, "4294967295"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740992.0, "-9007199254740992"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.number(c.in);
    EXPECT_EQ(w.take(), c.want) << c.in;
  }
  // Beyond 2^53 the shortest round-trip form is used, which must read back to the same value.
  json::Writer w;
  w.number(1e300);
  // Compared by value, which leaves the spelling of the exponent open.
  EXPECT_EQ(std::stod(w.out()), 1e300);
  EXPECT_FALSE(w.failed());
}

// JSON has no form for NaN or infinity. The writer puts null so that the text stays well formed,
// which means only failed() tells a caller that a value was lost.
TEST(JsonWriter, NonFiniteNumberMarksFailure) {
  json::Writer w;
  w.beginArray();
  w.number(std::numeric_limits<double>::quiet_NaN());
  w.number(std::numeric_limits<double>::infinity());
  w.endArray();
  EXPECT_EQ(w.out(), "[null,null]");
  EXPECT_TRUE(w.failed());
}

TEST(JsonMarshal, ContainersFollowTheirRules) {
  // The map sorts its keys, so the output order is not the order written here. A missing vector
  // becomes null, an empty one [].
  std::map<std::string, std::optional<std::vector<int>>> m{
      {"zeta", std::vector<int>{}}, {"alpha", std::nullopt}, {"mid", std::vector<int>{1, 2}}};
  EXPECT_EQ(json::Marshal(m), R"({"alpha":null,"mid":[1,2],"zeta":[]})");
}

}  // namespace
