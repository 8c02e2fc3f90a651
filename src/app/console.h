#pragma once

#include <cstdio>
#include <string_view>

namespace app {

/// The process's own lines on standard error, each starting with the local date and time.
class Console {
 public:
  explicit Console(std::FILE* out = stderr) : out_(out) {}
  void line(std::string_view text) const;

 private:
  std::FILE* out_;
};

}  // namespace app
