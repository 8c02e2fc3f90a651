/*
 * Renders a finished SQL statement as a text entry and hands it to the shared standard output
 * writer. The level and the terminal check are fixed at construction and decide which outcomes are
 * wanted and whether entries are coloured. write() does not filter, so a caller asks wants()
 * first. Format() takes the colour choice as an argument and needs no logger.
 */
#include "database/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "pkg/output/log_sink.h"

namespace database {
namespace {

// Shared by wants() and Format(), so a statement logged for slowness also carries the slow mark.
// Both compare with >, so exactly 200 ms is not slow.
constexpr auto kSlowThreshold = std::chrono::milliseconds(200);

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kBlueBold = "\033[34;1m";
constexpr std::string_view kRedBold = "\033[31;1m";

// Source paths are printed relative to the project root, which this file's own path reveals.
std::string_view relativePath(std::string_view file) {
  constexpr std::string_view kSelf = "src/database/log.cpp";
  constexpr std::string_view kThisFile = __FILE__;
  // Compiled as /work/src/database/log.cpp, this gives /work/, and /work/src/a.cpp is printed as
  // src/a.cpp. With any other ending the root is empty and no prefix is cut.
  constexpr std::string_view kRoot =
      kThisFile.ends_with(kSelf) ? kThisFile.substr(0, kThisFile.size() - kSelf.size()) : "";
  if (!kRoot.empty() && file.starts_with(kRoot)) file.remove_prefix(kRoot.size());
  // Paths relative to the build directory (as ccache may write them) start with "../".
  while (file.starts_with("../")) file.remove_prefix(3);
  return file;
}

std::string localTime(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

LogLevel ParseLogLevel(std::string_view value) {
  if (value == "silent") return LogLevel::kSilent;
  if (value == "error") return LogLevel::kError;
  if (value == "info") return LogLevel::kInfo;
  return LogLevel::kWarn;
}

SqlLogger::SqlLogger(LogLevel level) : level_(level), colour_(isatty(STDOUT_FILENO) == 1) {}

bool SqlLogger::wants(bool failed, std::chrono::nanoseconds elapsed) const {
  switch (level_) {
    case LogLevel::kSilent:
      return false;
    case LogLevel::kError:
      return failed;
    case LogLevel::kWarn:
      return failed || elapsed > kSlowThreshold;
    case LogLevel::kInfo:
      return true;
  }
  return false;
}

void SqlLogger::write(const LogEntry& entry) const {
  // The shared writer keeps entries whole beside the request log and never blocks on a terminal.
  output::LogSink::stdoutSink().write(Format(entry, colour_));
}

std::string SqlLogger::Format(const LogEntry& e, bool colour) {
  // Without colour each code becomes empty text, so one format string serves both cases.
  auto paint = [colour](std::string_view code) { return colour ? code : std::string_view(); };
  std::string mark;
  // An error hides the slow mark: a failure after 300 ms shows only the error.
  if (!e.error.empty())
    mark = fmt::format(" {}{}{}", paint(kMagenta), e.error, paint(kReset));
  else if (e.elapsed > kSlowThreshold)
    mark = fmt::format(" {}SLOW SQL > {}ms{}", paint(kRedBold), kSlowThreshold.count(), paint(kReset));
  const double ms = std::chrono::duration<double, std::milli>(e.elapsed).count();
  // Zero rows print as 0; the dash means the count is unknown.
  const std::string rows = e.rows ? fmt::format_int(*e.rows).str() : "-";
  return fmt::format("\n{} {}{}:{}{}{}\n{}[{:.3f}ms] {}[rows:{}]{} {}\n", localTime(e.at), paint(kGreen),
                     relativePath(e.where.file_name()), e.where.line(), paint(kReset), mark, paint(kYellow),
                     ms, paint(kBlueBold), rows, paint(kReset), e.sql);
}

}  // namespace database
