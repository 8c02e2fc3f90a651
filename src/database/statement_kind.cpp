/*
 * Sorts an SQL text into one of five kinds by its first word, without parsing the rest. The text
 * is cut to start at that word, which is then compared with a short keyword list; text that
 * matches no entry is kOther.
 */
#include "database/statement_kind.h"

#include <array>

namespace database {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// "--" opens a comment only when a space or the end follows it ("1--1" is arithmetic).
bool lineComment(std::string_view text) {
  // The size test comes first, so that text[2] is read only when it exists.
  return text.starts_with("--") && (text.size() == 2 || isSpace(text[2]));
}

// The text from the first keyword on: spaces, "--", "#" and "/* */" comments and "(" are passed over.
std::string_view skipToKeyword(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (isSpace(c) || c == '(') {
      ++i;
    } else if (c == '#' || lineComment(sql.substr(i))) {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return sql.substr(i);
}

// Only the text is folded to upper case, so the word must be given in capitals. It has to end
// there too: "select(1)" matches SELECT, "selected" and "select_1" do not.
bool startsWithWord(std::string_view text, std::string_view upperWord) {
  if (text.size() < upperWord.size()) return false;
  for (size_t i = 0; i < upperWord.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperWord[i]) return false;
  }
  return text.size() == upperWord.size() || !isWordChar(text[upperWord.size()]);
}

}  // namespace

StatementKind statementKind(std::string_view sql) {
  struct Keyword {
    std::string_view word;
    StatementKind kind;
  };
  static constexpr std::array<Keyword, 5> kKeywords{{{"SELECT", StatementKind::kSelect},
                                                     {"WITH", StatementKind::kSelect},
                                                     {"INSERT", StatementKind::kInsert},
                                                     {"UPDATE", StatementKind::kUpdate},
                                                     {"DELETE", StatementKind::kDelete}}};
  const std::string_view text = skipToKeyword(sql);
  for (const Keyword& k : kKeywords)
    if (startsWithWord(text, k.word)) return k.kind;
  return StatementKind::kOther;
}

std::string_view kindName(StatementKind kind) {
  // Indexed by the enum's value, so the names must stay in the order of StatementKind.
  static constexpr std::array<std::string_view, kStatementKinds> kNames{"select", "insert", "update",
                                                                        "delete", "other"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace database
