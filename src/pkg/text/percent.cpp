#include "pkg/text/percent.h"

#include <algorithm>

namespace text {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s, Plus plus) {
  std::string out;
  out.reserve(s.size());
  // Runs of plain characters (all of a typical path) are copied at once.
  // A path looks for '%' alone: one memchr, where find_first_of runs one per byte of the text.
  const auto next = [&](size_t from) {
    return plus == Plus::kSpace ? s.find_first_of("%+", from) : s.find('%', from);
  };
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = std::min(next(i), s.size());
    out.append(s.data() + i, at - i);
    i = at;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  return out;
}

}  // namespace text
