#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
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

/// Reads the Prometheus text format (version 0.0.4) strictly: comment lines, metric and label names,
/// label value escapes, numbers, every sample under a TYPE of its family given before it, histogram
/// buckets that never decrease and end in a +Inf bucket equal to the count.
inline Exposition parseExposition(const std::string& text) {
  static const std::regex kComment(R"(# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) ?(.*))");
  static const std::regex kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*)?\})? (\S+))");
  static const std::set<std::string> kTypes{"counter", "gauge", "histogram", "summary", "untyped"};
  Exposition out;
  std::map<std::string, std::string> types;
  std::map<std::string, double> lastBucket;  // per histogram series without its le
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (!std::regex_match(line, m, kComment)) {
        out.faults.push_back("bad comment: " + line);
      } else if (m[1] == "TYPE") {
        if (!kTypes.contains(m[3])) out.faults.push_back("bad type: " + line);
        types[m[2]] = m[3];
      }
      continue;
    }
    if (!std::regex_match(line, m, kSample)) {
      out.faults.push_back("bad sample: " + line);
      continue;
    }
    const std::string name = m[1], series = line.substr(0, line.rfind(' ')), number = m[7];
    char* end = nullptr;
    const double v = number == "+Inf"   ? INFINITY
                     : number == "-Inf" ? -INFINITY
                                        : std::strtod(number.c_str(), &end);
    if (end && *end != '\0') out.faults.push_back("bad value: " + line);
    std::string family = name;
    for (const char* suffix : {"_bucket", "_sum", "_count"})
      if (!types.contains(family) && family.ends_with(suffix))
        family.resize(family.size() - std::strlen(suffix));
    if (!types.contains(family)) out.faults.push_back("sample before its TYPE: " + line);
    if (out.samples.contains(series)) out.faults.push_back("series twice: " + line);
    out.samples[series] = v;
    if (types[family] == "histogram" && name.ends_with("_bucket")) {
      std::string key = std::regex_replace(series, std::regex(R"(,?le="[^"]*")"), "");
      if (v < lastBucket[key]) out.faults.push_back("bucket below the one before: " + line);
      lastBucket[key] = v;
      if (series.find(R"(le="+Inf")") != std::string::npos) {
        std::string count =
            std::regex_replace(key, std::regex("_bucket"), "_count", std::regex_constants::format_first_only);
        if (count.ends_with("{}")) count.resize(count.size() - 2);
        lastBucket[key] = 0;
        out.samples["+Inf check " + count] = v;
      }
    }
  }
  for (const auto& [series, v] : out.samples)
    if (series.starts_with("+Inf check ") && out.value(series.substr(11)) != v)
      out.faults.push_back("+Inf bucket differs from the count: " + series.substr(11));
  std::erase_if(out.samples, [](const auto& s) { return s.first.starts_with("+Inf check "); });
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
