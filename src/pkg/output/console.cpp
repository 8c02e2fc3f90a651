#include "pkg/output/console.h"

#include <ctime>

#include <fmt/format.h>

namespace output {

void Console::line(std::string_view text) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  write(fmt::format("{} {}\n", stamp, text));
}

void Console::write(std::string_view text) const {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

const Console& Console::standardError() {
  static const Console console(stderr);
  return console;
}

}  // namespace output
