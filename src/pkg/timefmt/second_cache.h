#pragma once

#include <ctime>
#include <string>

namespace timefmt {

/// strftime layout of the HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), in UTC.
inline constexpr char kHttpDate[] = "%a, %d %b %Y %H:%M:%S GMT";

enum class Zone { kLocal, kUtc };

/// The current second in a strftime layout, formatted again only when the second changes: log lines
/// and the Date header ask for it on every request, and local time takes a process-wide lock.
/// Not synchronised: keep one per thread (`thread_local`).
class SecondCache {
 public:
  SecondCache(const char* layout, Zone zone) : layout_(layout), zone_(zone) {}

  const std::string& now();

 private:
  const char* layout_;
  Zone zone_;
  std::time_t second_ = -1;
  std::string text_;
};

/// Local time as "YYYY/MM/DD HH:MM:SS", the layout of the console, the request log and fault reports.
const std::string& localTimestamp();

}  // namespace timefmt
