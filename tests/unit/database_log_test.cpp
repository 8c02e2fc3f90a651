/*
 * Checks the SQL log in three steps: choosing a level from its name, deciding from failure and
 * duration whether a statement is written, and laying out one entry as text. Format is called
 * without a logger and takes the color choice as an argument, so the layout is tested without
 * capturing output.
 */
#include <gtest/gtest.h>

#include <regex>

#include "database/log.h"

namespace database {
namespace {

TEST(ParseLogLevel, OnlyExactNamesChooseOtherThanWarn) {
  struct Case {
    std::string_view value;
    LogLevel want;
  } cases[] = {{"silent", LogLevel::kSilent}, {"error", LogLevel::kError}, {"warn", LogLevel::kWarn},
               {"info", LogLevel::kInfo},     {"INFO", LogLevel::kWarn},   {"debug", LogLevel::kWarn},
               {"", LogLevel::kWarn},         {" info", LogLevel::kWarn}};
  for (const auto& c : cases) EXPECT_EQ(ParseLogLevel(c.value), c.want) << c.value;
}

TEST(SqlLogger, LevelsChooseWhatIsWritten) {
  using std::chrono::milliseconds;
  const SqlLogger silent(LogLevel::kSilent), error(LogLevel::kError), warn(LogLevel::kWarn),
      info(LogLevel::kInfo);
  EXPECT_FALSE(silent.wants(true, milliseconds(500)));
  EXPECT_TRUE(error.wants(true, milliseconds(1)));
  EXPECT_FALSE(error.wants(false, milliseconds(500)));
  // Slow means strictly over 200 ms: at warn, 201 is written and 200 is not, while a failure is
  // written even at 1 ms.
  EXPECT_TRUE(warn.wants(false, milliseconds(201)));
  EXPECT_FALSE(warn.wants(false, milliseconds(200)));
  EXPECT_TRUE(warn.wants(true, milliseconds(1)));
  EXPECT_TRUE(info.wants(false, milliseconds(1)));
}

TEST(SqlLogger, FormatsTimePlaceDurationRowsAndSql) {
  const auto here = std::source_location::current();
  LogEntry entry{here,        std::chrono::system_clock::now(), std::chrono::microseconds(1234), 3, "",
                 "SELECT 'a'"};
  const std::string plain = SqlLogger::Format(entry, false);
  // regex_match must cover the whole text, so the newlines at both ends are part of the layout.
  // 1234 microseconds print as 1.234ms.
  const std::regex shape(
      "\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d tests/unit/database_log_test.cpp:\\d+\n"
      "\\[1\\.234ms\\] \\[rows:3\\] SELECT 'a'\n");
  EXPECT_TRUE(std::regex_match(plain, shape)) << plain;

  // An entry without a row count prints "-" for it, and an error follows the source line on the
  // first line.
  entry.rows.reset();
  entry.error = "record not found";
  EXPECT_NE(
      SqlLogger::Format(entry, false)
          .find(":" + std::to_string(here.line()) + " record not found\n[1.234ms] [rows:-] SELECT 'a'\n"),
      std::string::npos);

  entry.error = "";
  // Over 200 ms, an entry with no error carries the slow note where the error would stand.
  entry.elapsed = std::chrono::milliseconds(250);
  EXPECT_NE(SqlLogger::Format(entry, false).find(" SLOW SQL > 200ms\n[250.000ms]"), std::string::npos);
  EXPECT_EQ(SqlLogger::Format(entry, false).find('\033'), std::string::npos);
  // Color 33 is yellow in ANSI terminals; the plain form above must hold no escape byte at all.
  EXPECT_NE(SqlLogger::Format(entry, true).find("\033[33m[250.000ms]"), std::string::npos);
}

}  // namespace
}  // namespace database
