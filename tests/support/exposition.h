#pragma once

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// A metrics page read back: each sample's value by its series ("name{label=\"v\",...}" as written),
/// and what is wrong with the page's text format, one line per fault.
struct Exposition {
  std::map<std::string, double> samples;
  std::vector<std::string> faults;

  /// The value of a series, 0 when the page does not have it (counters that never moved).
  double value(const std::string& series) const {
    auto it = samples.find(series);
    return it == samples.end() ? 0 : it->second;
  }
};

namespace detail {

inline bool nameChar(char c, bool first, bool colon) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (colon && c == ':') ||
         (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// Length of the metric or label name at the start of `s`; 0 when there is none.
inline size_t nameLength(std::string_view s, bool colon) {
  size_t n = 0;
  while (n < s.size() && nameChar(s[n], n == 0, colon)) ++n;
  return n;
}

// Length of `{label="value",...}` at the start of `s` (0 when `s` does not start with "{"); npos when
// it is malformed.
inline size_t labelsLength(std::string_view s) {
  if (s.empty() || s[0] != '{') return 0;
  size_t i = 1;
  while (true) {
    const size_t n = nameLength(s.substr(i), false);
    if (n == 0 || i + n + 1 >= s.size() || s[i + n] != '=' || s[i + n + 1] != '"')
      return std::string_view::npos;
    for (i += n + 2; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\' && (++i >= s.size() || (s[i] != '\\' && s[i] != '"' && s[i] != 'n')))
        return std::string_view::npos;
    if (++i >= s.size()) return std::string_view::npos;
    if (s[i] == '}') return i + 1;
    if (s[i++] != ',') return std::string_view::npos;
  }
}

// The series without its `le` label: the key of one histogram's buckets.
inline std::string withoutLe(std::string series) {
  size_t at = series.find("le=\"");
  if (at == std::string::npos) return series;
  size_t end = series.find('"', at + 4) + 1;
  if (at > 0 && series[at - 1] == ',')
    --at;
  else if (end < series.size() && series[end] == ',')
    ++end;
  series.erase(at, end - at);
  if (series.ends_with("{}")) series.erase(series.end() - 2, series.end());
  return series;
}

}  // namespace detail

/// Reads the Prometheus text format (version 0.0.4) strictly: comment lines, metric and label names,
/// label value escapes, numbers, every sample under a TYPE of its family given before it, histogram
/// buckets that never decrease and end in a +Inf bucket equal to the count.
inline Exposition parseExposition(const std::string& text) {
  static const std::set<std::string, std::less<>> kTypes{"counter", "gauge", "histogram", "summary",
                                                         "untyped"};
  Exposition out;
  std::map<std::string, std::string, std::less<>> types;
  std::map<std::string, double> lastBucket;      // per histogram series without its le
  std::map<std::string, double> infiniteBucket;  // the +Inf bucket, by its count series
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::string_view l = line;
    if (l[0] == '#') {
      const bool help = l.starts_with("# HELP "), type = l.starts_with("# TYPE ");
      const std::string_view rest = l.substr(help || type ? 7 : 0);
      const size_t n = detail::nameLength(rest, true);
      if (!(help || type) || n == 0 || (n < rest.size() && rest[n] != ' ')) {
        out.faults.push_back("bad comment: " + line);
      } else if (type) {
        const std::string_view kind = n < rest.size() ? rest.substr(n + 1) : std::string_view{};
        if (!kTypes.contains(kind)) out.faults.push_back("bad type: " + line);
        types[std::string(rest.substr(0, n))] = std::string(kind);
      }
      continue;
    }
    const size_t n = detail::nameLength(l, true);
    const size_t labels = n == 0 ? std::string_view::npos : detail::labelsLength(l.substr(n));
    if (labels == std::string_view::npos || n + labels >= l.size() || l[n + labels] != ' ') {
      out.faults.push_back("bad sample: " + line);
      continue;
    }
    const std::string name(l.substr(0, n)), series(l.substr(0, n + labels));
    const std::string number(l.substr(n + labels + 1));
    char* end = nullptr;
    const double v = number == "+Inf"   ? INFINITY
                     : number == "-Inf" ? -INFINITY
                                        : std::strtod(number.c_str(), &end);
    if (number.empty() || (end && *end != '\0')) out.faults.push_back("bad value: " + line);
    std::string_view base = name;
    for (std::string_view suffix : {"_bucket", "_sum", "_count"})
      if (!types.contains(base) && base.ends_with(suffix)) base.remove_suffix(suffix.size());
    const std::string family(base);
    if (!types.contains(family)) out.faults.push_back("sample before its TYPE: " + line);
    if (out.samples.contains(series)) out.faults.push_back("series twice: " + line);
    out.samples[series] = v;
    if (types[family] == "histogram" && name.ends_with("_bucket")) {
      const std::string key = detail::withoutLe(series);
      if (v < lastBucket[key]) out.faults.push_back("bucket below the one before: " + line);
      lastBucket[key] = v;
      if (series.find("le=\"+Inf\"") != std::string::npos) {
        lastBucket[key] = 0;
        infiniteBucket[family + "_count" + key.substr(name.size())] = v;
      }
    }
  }
  for (const auto& [count, v] : infiniteBucket)
    if (out.value(count) != v) out.faults.push_back("+Inf bucket differs from the count: " + count);
  return out;
}

/// The value of one series (a name and its labels as the page writes them, such as
/// `catalogue_cache_hits_total` or `x_count{kind="select"}`) in a metrics page; none when it is absent.
inline std::optional<double> sampleValue(std::string_view text, std::string_view series) {
  const Exposition page = parseExposition(std::string(text));
  auto it = page.samples.find(std::string(series));
  if (it == page.samples.end()) return std::nullopt;
  return it->second;
}

}  // namespace testing_support
