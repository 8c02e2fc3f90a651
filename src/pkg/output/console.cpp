/*
 * Writes text to a stream and flushes after each write; a line is formatted whole first, so it
 * goes out in one fwrite.
 */
#include "pkg/output/console.h"

#include <fmt/format.h>

#include "pkg/timefmt/second_cache.h"

namespace output {

void Console::line(std::string_view text) const {
  write(fmt::format("{} {}\n", timefmt::localTimestamp(), text));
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
