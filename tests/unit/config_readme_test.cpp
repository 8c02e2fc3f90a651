// The README's configuration tables restate the defaults written in config.h; these tests keep them true.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/yaml_decode.h"
#include "support/config_sandbox.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempWorkDir;
using testing_support::writeFile;

// A setting as the README writes it: one text, or a list of texts.
using Value = std::variant<std::string, std::vector<std::string>>;
using Reader = std::function<Value(const config::Config&)>;

// These overloads bring each field type to the form the README uses. An integer field has to be
// int64_t itself: a plain int converts equally well to int64_t and to bool, and the call would not
// compile. A string literal must not be passed, as it would choose the bool overload.
Value text(const std::string& v) { return v; }
Value text(int64_t v) { return std::to_string(v); }
Value text(bool v) { return std::string(v ? "true" : "false"); }
Value text(const std::vector<std::string>& v) { return v; }

// Where each documented key lands in the loaded record.
const std::map<std::string, Reader>& readers() {
  // Built once, on the first call. A new setting needs an entry here and a row in the README; the
  // tests compare both with the keys the decoder knows. The map keeps its keys sorted, and the
  // first test relies on that.
  static const std::map<std::string, Reader> kReaders = {
      {"server.port", [](auto& c) { return text(c.server.port); }},
      {"server.mode", [](auto& c) { return text(c.server.mode); }},
      {"server.io_threads", [](auto& c) { return text(c.server.ioThreads); }},
      {"server.shutdown_timeout", [](auto& c) { return text(c.server.shutdownTimeout); }},
      {"server.ssg_port", [](auto& c) { return text(c.server.ssgPort); }},
      {"server.ssg_host", [](auto& c) { return text(c.server.ssgHost); }},
      {"server.metrics_port", [](auto& c) { return text(c.server.metricsPort); }},
      {"server.metrics_host", [](auto& c) { return text(c.server.metricsHost); }},
      {"server.ssg_token", [](auto& c) { return text(c.server.ssgToken); }},
      {"server.hashid_secret", [](auto& c) { return text(c.server.hashidSecret); }},
      {"server.hashid_fallback_salt", [](auto& c) { return text(c.server.hashidFallbackSalt); }},
      {"server.max_body_bytes", [](auto& c) { return text(c.server.maxBodyBytes); }},
      {"server.header_timeout", [](auto& c) { return text(c.server.headerTimeout); }},
      {"server.body_timeout", [](auto& c) { return text(c.server.bodyTimeout); }},
      {"server.send_timeout", [](auto& c) { return text(c.server.sendTimeout); }},
      {"server.idle_timeout", [](auto& c) { return text(c.server.idleTimeout); }},
      {"server.max_connections", [](auto& c) { return text(c.server.maxConnections); }},
      {"server.min_body_rate", [](auto& c) { return text(c.server.minBodyRate); }},
      {"server.min_send_rate", [](auto& c) { return text(c.server.minSendRate); }},
      {"server.max_connections_per_address", [](auto& c) { return text(c.server.maxConnectionsPerAddress); }},
      {"server.trusted_proxies", [](auto& c) { return text(c.server.trustedProxies); }},
      {"database.host", [](auto& c) { return text(c.database.host); }},
      {"database.port", [](auto& c) { return text(c.database.port); }},
      {"database.user", [](auto& c) { return text(c.database.user); }},
      {"database.password", [](auto& c) { return text(c.database.password); }},
      {"database.name", [](auto& c) { return text(c.database.name); }},
      {"database.charset", [](auto& c) { return text(c.database.charset); }},
      {"database.log_level", [](auto& c) { return text(c.database.logLevel); }},
      {"database.max_idle_conns", [](auto& c) { return text(c.database.maxIdleConns); }},
      {"database.max_open_conns", [](auto& c) { return text(c.database.maxOpenConns); }},
      {"database.conn_max_lifetime", [](auto& c) { return text(c.database.connMaxLifetime); }},
      {"database.conn_max_idle_time", [](auto& c) { return text(c.database.connMaxIdleTime); }},
      {"database.hosts", [](auto& c) { return text(c.database.hosts); }},
      {"database.read_your_writes", [](auto& c) { return text(c.database.readYourWrites); }},
      {"jwt.secret", [](auto& c) { return text(c.jwt.secret); }},
      {"jwt.expire_hours", [](auto& c) { return text(c.jwt.expireHours); }},
      {"jwt.refresh_expire_hours", [](auto& c) { return text(c.jwt.refreshExpireHours); }},
      {"upload.dir", [](auto& c) { return text(c.upload.dir); }},
      {"upload.url_prefix", [](auto& c) { return text(c.upload.urlPrefix); }},
      {"cors.allow_origins", [](auto& c) { return text(c.cors.allowOrigins); }},
      {"cors.allow_methods", [](auto& c) { return text(c.cors.allowMethods); }},
      {"cors.allow_headers", [](auto& c) { return text(c.cors.allowHeaders); }},
      {"cors.max_age", [](auto& c) { return text(c.cors.maxAge); }},
      {"client_sign.enabled", [](auto& c) { return text(c.clientSign.enabled); }},
      {"client_sign.secret", [](auto& c) { return text(c.clientSign.secret); }},
      {"client_sign.ttl_seconds", [](auto& c) { return text(c.clientSign.ttlSeconds); }},
      {"cache.catalogue_ttl_ms", [](auto& c) { return text(c.cache.catalogueTtlMs); }},
      {"cache.max_bytes", [](auto& c) { return text(c.cache.maxBytes); }},
      {"cache.http_max_age", [](auto& c) { return text(c.cache.httpMaxAge); }},
      {"auth.max_failed_logins", [](auto& c) { return text(c.auth.maxFailedLogins); }},
      {"auth.max_failed_logins_per_address", [](auto& c) { return text(c.auth.maxFailedLoginsPerAddress); }},
      {"auth.failed_login_window", [](auto& c) { return text(c.auth.failedLoginWindow); }},
      {"auth.refresh_token_retention", [](auto& c) { return text(c.auth.refreshTokenRetention); }},
  };
  return kReaders;
}

// Defaults the README gives in words, each with its exact cell, so that a changed cell is checked again.
const std::set<std::pair<std::string, std::string>> kInWords = {
    {"jwt.secret", "none: **required**"},    // there is no default: the file sets one
    {"server.trusted_proxies", "loopback"},  // the first table lists the ranges
};

// A table is found by its header line, which must match the README's line exactly, spaces
// included.
constexpr std::string_view kMainHeader = "| key | environment | default |";
constexpr std::string_view kInternetHeader = "| key | default | what it bounds, and why |";

// Returns the whole file as one text. If it cannot be opened the text is empty, no table is found,
// and the tests that need rows stop at their assertions.
std::string readme() {
  std::ifstream in(SOURCE_DIR "/README.md", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Strips spaces only, not tabs; a text of nothing but spaces becomes empty.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// Empty parts are kept, so "a,,b" gives three parts, and a text without the separator gives one.
// Callers count on this: cellsOf drops the outer two parts, and leadingValue tests for an empty
// list before it splits.
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = s.find(separator, start);
    // For the last part end is npos, and the huge length this gives is cut by substr to what is
    // left of the text.
    parts.push_back(trimmed(s.substr(start, end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One README table, with every cell as trimmed text. Cells are looked up by column name, because
// the two tables put their default column in different places.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The name has to be in the header: for an unknown one the result is header.size(), which is
  // past the last cell of a row.
  size_t column(std::string_view name) const {
    return static_cast<size_t>(std::ranges::find(header, name) - header.begin());
  }
};

// "| a | b |" as {"a", "b"}.
std::vector<std::string> cellsOf(std::string_view line) {
  std::vector<std::string> cells = split(line, '|');
  // A row begins and ends with a bar, so the split yields an empty part at each end: "| a | b |"
  // gives "", "a", "b", "". Only the inner ones are cells.
  return {cells.begin() + 1, cells.end() - 1};
}

// The table under the line `header`, up to the first line that is no row; empty when there is none.
Table tableUnder(const std::string& text, std::string_view header) {
  Table table;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line != header) {
  }
  // The stream has failed only if the text ran out before the header was seen.
  if (!lines) return table;
  table.header = cellsOf(line);
  std::getline(lines, line);  // the |---| line
  while (std::getline(lines, line) && line.starts_with('|')) table.rows.push_back(cellsOf(line));
  return table;
}

// The value a default cell starts with. A list is bracketed ([127.0.0.0/8, "::1"]) or comma separated up to
// a remark in parentheses; any other value ends at the first space ("60 s", "10 (seconds)"), and "empty" is
// the empty text.
Value leadingValue(std::string_view cell, bool list) {
  if (!list) {
    std::string word(cell.substr(0, cell.find(' ')));
    return word == "empty" ? "" : word;
  }
  if (cell.starts_with('[')) {
    // Takes what lies between the brackets. In "[a, b]" the closing one is at 5, so 4 characters
    // are taken from position 1: "a, b". Anything after the bracket is a remark and is dropped.
    cell = cell.substr(1, cell.find(']') - 1);
  } else {
    cell = cell.substr(0, cell.find(" ("));
  }
  std::vector<std::string> items;
  // Splitting an empty text would give one empty item, which would not equal an empty list
  // setting.
  if (trimmed(cell).empty()) return items;
  for (std::string item : split(cell, ',')) {
    // Quotes are needed in YAML for an item such as "::1", but are not part of the loaded value.
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    items.push_back(item);
  }
  return items;
}

// "DB_PASS, then DB_PASSWORD" as {"DB_PASS", "DB_PASSWORD"}.
std::vector<std::string> variablesIn(std::string_view cell) {
  std::vector<std::string> names;
  std::string name;
  // The added space ends the last name, which would otherwise stay in name and be lost. Any
  // character other than a capital, a digit or an underscore separates names, so the "then"
  // between two variables disappears.
  for (char c : std::string(cell) + ' ') {
    if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
        c == '_') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(std::exchange(name, ""));
    }
  }
  return names;
}

// A value of the same kind that differs from the default and survives normalisation.
std::string otherThan(const std::string& value) {
  if (value == "false") return "true";
  // The check for an empty value comes first because all_of holds for an empty text, which
  // std::stoll would reject with an exception. A default of 8080 becomes 8081, a small step that
  // stays close to a value known to be accepted.
  if (!value.empty() && std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c); })) {
    return std::to_string(std::stoll(value) + 1);
  }
  return "test";
}

// Gives each test a guarded environment, a temporary working directory and the README's tables
// already parsed. Comparing the loaded defaults needs both guards: a variable or a config file
// left over from elsewhere would change them.
class ConfigReadmeTest : public ::testing::Test {
 protected:
  // Only what is required, so that everything else keeps its default.
  config::Config loadMinimal() {
    writeFile("config.yml", "jwt:\n  secret: readme-check\n");
    auto cfg = config::Load("config.yml");
    // The function returns a value, so it cannot use ASSERT. The failure is recorded with the
    // loader's message and an unloaded Config is returned, which keeps the caller running.
    if (!cfg) ADD_FAILURE() << cfg.error();
    return cfg.value_or(config::Config{});
  }

  EnvGuard env_;
  TempWorkDir dir_;
  // Members are built in the order they are declared, and both tables are parsed from readme_, so
  // it has to stay above them.
  const std::string readme_ = readme();
  const Table main_ = tableUnder(readme_, kMainHeader);
  const Table internet_ = tableUnder(readme_, kInternetHeader);
};

TEST_F(ConfigReadmeTest, EveryKeyTheDecoderReadsIsDocumentedOnce) {
  ASSERT_FALSE(main_.rows.empty()) << "no table under " << kMainHeader;
  std::vector<std::string> documented;
  for (const auto& row : main_.rows) documented.push_back(row[main_.column("key")]);
  std::vector<std::string> decoded = config::knownKeys();
  std::vector<std::string> readable;
  for (const auto& [key, read] : readers()) readable.push_back(key);
  // Sorted lists are compared, not sets, so a key with two rows fails as surely as one with none.
  // readable needs no sorting, as it was filled from a map.
  std::ranges::sort(documented);
  std::ranges::sort(decoded);
  EXPECT_EQ(documented, decoded);
  EXPECT_EQ(readable, decoded);
}

TEST_F(ConfigReadmeTest, DocumentedDefaultsAreTheLoadedOnes) {
  const config::Config cfg = loadMinimal();
  std::set<std::pair<std::string, std::string>> skipped;
  // A key may stand in both tables, and each row is checked on its own, so the two cannot drift
  // apart.
  for (const Table* table : {&main_, &internet_}) {
    ASSERT_FALSE(table->rows.empty());
    for (const auto& row : table->rows) {
      const std::string& key = row[table->column("key")];
      const std::string& cell = row[table->column("default")];
      SCOPED_TRACE(key + " | " + cell);
      const auto reader = readers().find(key);
      ASSERT_NE(reader, readers().end()) << "a documented key the test cannot read";
      // Key and cell must both match. If someone rewrites the cell as a plain value, the pair no
      // longer matches and the row is compared like the others.
      if (kInWords.contains({key, cell})) {
        skipped.insert({key, cell});
        continue;
      }
      const Value loaded = reader->second(cfg);
      // The type of the loaded setting decides how the cell is read. This keeps both sides the
      // same kind of Value, as a text and a list compare unequal even when they would print alike.
      EXPECT_EQ(leadingValue(cell, std::holds_alternative<std::vector<std::string>>(loaded)), loaded);
    }
  }
  // Each exception must have been met, so a stale one cannot linger in kInWords.
  EXPECT_EQ(skipped, kInWords) << "a default given in words is no longer in the README";
}

TEST_F(ConfigReadmeTest, DocumentedVariablesOverrideTheirKey) {
  const config::Config defaults = loadMinimal();
  std::set<std::string> documented;
  for (const auto& row : main_.rows) {
    const std::string& key = row[main_.column("key")];
    const Reader& read = readers().at(key);
    for (const std::string& name : variablesIn(row[main_.column("environment")])) {
      SCOPED_TRACE(key + " from " + name);
      // A variable set below has to be one the sandbox knows, or it would leak into the tests that
      // run afterwards.
      ASSERT_TRUE(std::ranges::find(testing_support::kConfigVariables, name) !=
                  std::end(testing_support::kConfigVariables))
          << "the sandbox would not restore it";
      documented.insert(name);
      const Value before = read(defaults);
      // otherThan works on a single text, so a setting that holds a list cannot have a variable in
      // this table without more support here.
      ASSERT_TRUE(std::holds_alternative<std::string>(before));
      // Made anew for each name and ended with the loop body, so a variable set in one round is
      // gone in the next. Where a key has two variables, each is thus tried without the other.
      EnvGuard env;
      ::setenv(name.c_str(), otherThan(std::get<std::string>(before)).c_str(), 1);
      // Compares with the default rather than with the text that was set, since loading may
      // normalise a value. It is enough that the variable reached this key.
      EXPECT_NE(read(loadMinimal()), before);
    }
  }
  std::set<std::string> sandboxed(std::begin(testing_support::kConfigVariables),
                                  std::end(testing_support::kConfigVariables));
  // CONFIG_PATH is handled by the sandbox but overrides no key in the table, so it is taken out
  // before the two sets are compared.
  sandboxed.erase("CONFIG_PATH");
  EXPECT_EQ(documented, sandboxed) << "a variable Load reads is missing from the README";
}

}  // namespace
