/*
 * Prefixes a text with the local time down to the second and flushes, so no line waits in the
 * stream's buffer.
 */
#include "app/console.h"

#include <ctime>

#include <fmt/format.h>

namespace app {

void Console::line(std::string_view text) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  fmt::print(out_, "{} {}\n", stamp, text);
  std::fflush(out_);
}

}  // namespace app
