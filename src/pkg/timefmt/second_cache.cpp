/*
 * Keeps the text of one second and reuses it until the clock shows another.
 */
#include "pkg/timefmt/second_cache.h"

namespace timefmt {

// The reference is to text_, which a later call may overwrite.
const std::string& SecondCache::now() {
  const std::time_t now = std::time(nullptr);
  if (now != second_) {
    std::tm tm{};
    if (zone_ == Zone::kLocal)
      localtime_r(&now, &tm);
    else
      gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, layout_, &tm);
    text_ = buf;
    second_ = now;
  }
  return text_;
}

const std::string& localTimestamp() {
  thread_local SecondCache cache("%Y/%m/%d %H:%M:%S", Zone::kLocal);
  return cache.now();
}

}  // namespace timefmt
