#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace testing_support {

/// The value of the sample line that starts with `sample` (a name and its labels as the exposition
/// writes them, such as `catalogue_cache_hits_total` or `x_count{kind="select"}`) in exposition
/// text; none when there is no such line.
inline std::optional<double> sampleValue(std::string_view text, std::string_view sample) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > sample.size() && line.starts_with(sample) && line[sample.size()] == ' ') {
      const std::string_view number = line.substr(sample.size() + 1);
      double value = 0;
      auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace testing_support
