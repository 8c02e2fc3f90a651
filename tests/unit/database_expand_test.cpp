/*
 * Checks how a statement with "?" placeholders becomes readable text for the log. Expand puts each
 * argument in its place through the quoting function it is handed, here QuoteForLog, and the local
 * expand helper folds the text or the failure into one string, so that a table of cases can
 * compare either. QuoteForLog is also tested alone on the bytes it must escape.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/expand.h"

namespace database {
namespace {

// On failure the partial text in out is dropped and the message returned behind "error: ", so a
// case that fails unexpectedly shows its reason in the mismatch.
std::string expand(std::string_view sql, const Args& args) {
  std::string out;
  auto ok = Expand(sql, args, QuoteForLog, out);
  return ok ? out : "error: " + ok.error();
}

TEST(Expand, WritesEachValueInItsPlace) {
  const std::vector<uint32_t> ids{3, 1, 2};
  const std::vector<std::string> none;
  const std::vector<std::string> names{"a", "b'"};  // Args views its strings: they must outlive it
  struct Case {
    std::string_view sql;
    Args args;
    std::string_view want;
  } cases[] = {
      {"SELECT 1", Args(), "SELECT 1"},
      {"a = ? AND b = ?", Args(-5, uint64_t{18446744073709551615u}), "a = -5 AND b = 18446744073709551615"},
      {"name = ?", Args("O'Brien \\ \"x\""), R"(name = 'O\'Brien \\ \"x\"')"},
      {"id IN ?", Args(ids), "id IN (3, 1, 2)"},
      {"id IN (?)", Args(ids), "id IN (3, 1, 2)"},
      {"id IN ( ? )", Args(ids), "id IN ( 3, 1, 2 )"},
      {"id IN ? AND x", Args(none), "id IN (NULL) AND x"},
      {"id IN (?)", Args(none), "id IN (NULL)"},
      {"s IN ?", Args(names), R"(s IN ('a', 'b\''))"},
      // A "?" inside a literal or a quoted name is text, not a placeholder.
      {"x = '?' AND `a?` = ? AND y = \"it\\\"s?\"", Args(7), "x = '?' AND `a?` = 7 AND y = \"it\\\"s?\""},
      {"x = 'it''s?' AND y = ?", Args("?"), "x = 'it''s?' AND y = '?'"},
      // Quotes of one kind inside a section quoted by another start nothing.
      {"a = '\"`?' AND b = ? AND c = \"'?`\" AND `d\"'?` = ?", Args(1, 2),
       "a = '\"`?' AND b = 1 AND c = \"'?`\" AND `d\"'?` = 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.sql, c.args), c.want) << c.sql;
}

TEST(Expand, RefusesArgumentsThatDoNotMatchThePlaceholders) {
  EXPECT_EQ(expand("a = ? AND b = ?", Args(1)), "error: statement has 2 placeholders for 1 arguments");
  EXPECT_EQ(expand("a = ?", Args(1, 2)), "error: statement has 1 placeholders for 2 arguments");
}

TEST(QuoteForLog, EscapesLikeTheClientLibrary) {
  std::string out;
  // The length is given because the literal holds a NUL, where a view made from a bare pointer
  // would end after "a". The 12 bytes are nine single ones and the three of 中 in UTF-8.
  QuoteForLog(out, std::string_view("a\0b\n\r\x1a'\"\\中", 12));
  EXPECT_EQ(out, R"('a\0b\n\r\Z\'\"\\中')");
}

}  // namespace
}  // namespace database
