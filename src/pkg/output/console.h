#pragma once

#include <cstdio>
#include <string_view>

namespace output {

/// The process's own text on standard error: start-up lines, usage and fault reports. Every write
/// reaches the stream at once, unbuffered and whole.
class Console {
 public:
  explicit Console(std::FILE* out = stderr) : out_(out) {}
  /// One line, starting with the local date and time.
  void line(std::string_view text) const;
  /// Text as given (a report of several lines, the usage text).
  void write(std::string_view text) const;

  /// The console on standard error, for code that has none handed to it.
  static const Console& standardError();

 private:
  std::FILE* out_;
};

}  // namespace output
