#include "database/expand.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace database {
namespace {

// Index just past the quoted section that starts at `i` (the opening quote), honouring backslash
// escapes and doubled quotes.
size_t skipQuoted(std::string_view sql, size_t i) {
  const char q = sql[i++];
  while (i < sql.size()) {
    if (sql[i] == '\\' && q != '`') {
      i += 2;
    } else if (sql[i] == q) {
      if (i + 1 < sql.size() && sql[i + 1] == q)
        i += 2;
      else
        return i + 1;
    } else {
      ++i;
    }
  }
  return sql.size();
}

// Where the next byte that starts a quoted section or stands for an argument lies, at or after a
// place. Each kind is found by memchr, which reads many bytes at a time where a loop over bytes
// reads one, and is looked up again only once the scan has passed its last place: a statement is
// hundreds of bytes of plain text around a few of them.
class SpecialScan {
 public:
  explicit SpecialScan(std::string_view sql) : sql_(sql) {
    for (size_t k = 0; k < kKinds.size(); ++k) next_[k] = find(k, 0);
  }

  // The nearest at or after i; the statement's size when none is left.
  size_t from(size_t i) {
    size_t nearest = sql_.size();
    for (size_t k = 0; k < kKinds.size(); ++k) {
      if (next_[k] < i) next_[k] = find(k, i);
      nearest = std::min(nearest, next_[k]);
    }
    return nearest;
  }

 private:
  static constexpr std::array<char, 4> kKinds = {'?', '\'', '"', '`'};

  size_t find(size_t k, size_t i) const { return std::min(sql_.find(kKinds[k], i), sql_.size()); }

  std::string_view sql_;
  std::array<size_t, kKinds.size()> next_{};
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the "?" at `pos` stands alone inside parentheses, as in "IN (?)".
bool parenthesised(std::string_view sql, size_t pos) {
  size_t before = pos;
  while (before > 0 && isSpace(sql[before - 1])) --before;
  size_t after = pos + 1;
  while (after < sql.size() && isSpace(sql[after])) ++after;
  return before > 0 && sql[before - 1] == '(' && after < sql.size() && sql[after] == ')';
}

void appendValue(std::string& out, const Value& v, const QuoteFunc& quote) {
  if (const auto* s = std::get_if<std::string_view>(&v))
    quote(out, *s);
  else if (const auto* i = std::get_if<int64_t>(&v))
    out += fmt::format_int(*i).c_str();
  else
    out += fmt::format_int(std::get<uint64_t>(v)).c_str();
}

void writeSlot(std::string& out, std::string_view sql, size_t pos, const Args& args, const Args::Slot& slot,
               const QuoteFunc& quote) {
  if (!slot.list) {
    appendValue(out, args.value(slot.first), quote);
    return;
  }
  const bool bare = parenthesised(sql, pos);
  if (!bare) out += '(';
  if (slot.count == 0) out += "NULL";
  for (size_t k = 0; k < slot.count; ++k) {
    if (k > 0) out += ", ";
    appendValue(out, args.value(slot.first + k), quote);
  }
  if (!bare) out += ')';
}

}  // namespace

std::expected<void, std::string> Expand(std::string_view sql, const Args& args, const QuoteFunc& quote,
                                        std::string& out) {
  const auto& slots = args.slots();
  size_t placeholders = 0;
  size_t done = 0;  // sql[0, done) has been written
  SpecialScan scan(sql);
  for (size_t i = scan.from(0); i < sql.size(); i = scan.from(i)) {
    if (sql[i] != '?') {
      i = skipQuoted(sql, i);
      continue;
    }
    if (placeholders < slots.size()) {
      out.append(sql, done, i - done);
      writeSlot(out, sql, i, args, slots[placeholders], quote);
      done = i + 1;
    }
    ++placeholders;
    ++i;
  }
  if (placeholders != slots.size())
    return std::unexpected(
        fmt::format("statement has {} placeholders for {} arguments", placeholders, slots.size()));
  out.append(sql, done);
  return {};
}

void QuoteForLog(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
}

}  // namespace database
