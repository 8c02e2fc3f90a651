#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace database {

enum class LogLevel : uint8_t { kSilent, kError, kWarn, kInfo };

/// "silent", "error", "info" as written; every other value (also "INFO" or "") is warn.
LogLevel ParseLogLevel(std::string_view value);

/// What the SQL log needs to know about one finished statement.
struct LogEntry {
  std::source_location where;
  std::chrono::system_clock::time_point at;  ///< when the statement started
  std::chrono::nanoseconds elapsed{};
  std::optional<uint64_t> rows;  ///< rows read or affected; none when unknown
  std::string_view error;        ///< empty when the statement succeeded
  std::string_view sql;          ///< with its values filled in
};

/// The SQL log on standard output: failures at error, statements slower than 200 ms at warn,
/// everything at info. Colours only when standard output is a terminal.
class SqlLogger {
 public:
  explicit SqlLogger(LogLevel level);

  /// Whether an entry for a statement with this outcome would be written.
  bool wants(bool failed, std::chrono::nanoseconds elapsed) const;
  void write(const LogEntry& entry) const;

  /// The entry's text: a fresh line with the time and the source place (and the error or the
  /// slow mark), then "[ms] [rows:n]" and the SQL.
  static std::string Format(const LogEntry& entry, bool colour);

 private:
  LogLevel level_;
  bool colour_;
};

}  // namespace database
