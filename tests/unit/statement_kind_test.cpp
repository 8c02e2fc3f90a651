/*
 * Checks that statementKind sorts SQL text by its leading keyword, comparing the name kindName
 * gives for it with a table of expected names.
 */
#include "database/statement_kind.h"

#include <gtest/gtest.h>

namespace database {
namespace {

TEST(StatementKindTest, FirstKeywordNamesTheKind) {
  struct Case {
    std::string_view sql;
    std::string_view kind;
  };
  // The keyword must end where the word ends: "SELECT*FROM" is a select, "SELECTED" is not.
  // Leading space, comments and an opening parenthesis are passed over, and WITH counts as select.
  // "--" with no space after it opens no comment, and an unclosed one hides the rest, so both give
  // "other".
  const Case cases[] = {
      {"SELECT id FROM brand WHERE id = ?", "select"},
      {"select 1", "select"},
      {"  \n\tSeLeCt 1", "select"},
      {"SELECT*FROM t", "select"},
      {"(SELECT a FROM t) UNION (SELECT b FROM u)", "select"},
      {"WITH latest AS (SELECT 1) SELECT * FROM latest", "select"},
      {"/* listing */ SELECT 1", "select"},
      {"-- listing\nSELECT 1", "select"},
      {"# listing\nSELECT 1", "select"},
      {"INSERT INTO t (a) VALUES (?) ON DUPLICATE KEY UPDATE a = a", "insert"},
      {"UPDATE t SET a = ? WHERE id = ?", "update"},
      {"DELETE FROM t WHERE id IN ?", "delete"},
      {"REPLACE INTO t VALUES (1)", "other"},
      {"CREATE TABLE t (id INT)", "other"},
      {"SHOW TABLES", "other"},
      {"KILL QUERY 7", "other"},
      {"SELECTED", "other"},
      {"UPDATES", "other"},
      {"--SELECT 1", "other"},
      {"/* SELECT 1", "other"},
      {"", "other"},
      {"   ", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(kindName(statementKind(c.sql)), c.kind) << c.sql;
}

}  // namespace
}  // namespace database
