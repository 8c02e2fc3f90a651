/*
 * Checks what config::Load returns for different mixes of explicit path, CONFIG_PATH, YAML text
 * and environment variables. Values are expected to build up in layers: built-in defaults, then
 * keys found in the file, then environment variables, with unusable results replaced by fallbacks.
 * Most tests walk a table of cases: each prepares files or variables relative to the current
 * directory, calls Load, then compares single fields or the exact error text. Because the process
 * environment and working directory are shared state, that preparation has to be finished before
 * Load runs.
 */
#include "config/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/config_sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempWorkDir;
using testing_support::writeFile;

// Flattens a list so that one string comparison covers its content and order. An empty list gives
// "", but so does a list holding one empty text, so the two can't be told apart here.
std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); }

// Fixture for tests that load from the current directory. Members are built in the order declared
// and destroyed in reverse, so dir_ goes away before env_.
class ConfigTest : public ::testing::Test {
 protected:
  // Writes the default candidate configs/config.yml and loads without an explicit path.
  config::Config loadYaml(const std::string& yaml) {
    // The path is relative, so this must run while the current directory is the one Load will
    // search. Tests that call loadYaml in a loop rely on each write replacing the previous text.
    writeFile("configs/config.yml", yaml);
    auto cfg = config::Load("");
    // ASSERT_* can't be used here because it expands to a plain return and this function returns a
    // value. ADD_FAILURE marks the test as failed and carries on.
    if (!cfg) ADD_FAILURE() << cfg.error();
    // After a failed load the caller still gets a usable object, a default-built Config, so its
    // later expectations may fail too; the recorded load error is the one to read first.
    return cfg.value_or(config::Config{});
  }

  EnvGuard env_;
  TempWorkDir dir_;
};

TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  auto loaded = config::Load("");
  ASSERT_TRUE(loaded) << loaded.error();
  const config::Config& cfg = *loaded;
  // An empty LoadedFrom is how a caller learns that no file was read, as opposed to a file that
  // was read but set nothing.
  EXPECT_EQ(cfg.LoadedFrom(), "");

  EXPECT_EQ(cfg.server.port, "8090");
  EXPECT_EQ(cfg.server.mode, "debug");
  EXPECT_EQ(cfg.server.shutdownTimeout, 10);
  EXPECT_EQ(cfg.server.ssgPort, "8091");
  EXPECT_EQ(cfg.server.ssgHost, "127.0.0.1");
  EXPECT_EQ(cfg.server.ssgToken, "");
  EXPECT_EQ(cfg.server.hashidSecret, "");
  EXPECT_EQ(cfg.server.hashidFallbackSalt, "");
  // 4 * 1024 * 1024, the same number Normalisation expects when the file asks for 0.
  EXPECT_EQ(cfg.server.maxBodyBytes, 4194304);
  EXPECT_EQ(cfg.server.headerTimeout, 60);
  EXPECT_EQ(cfg.server.bodyTimeout, 60);
  EXPECT_EQ(cfg.server.sendTimeout, 60);
  EXPECT_EQ(cfg.server.idleTimeout, 75);
  EXPECT_EQ(cfg.server.maxConnections, 10000);
  EXPECT_EQ(joined(cfg.server.trustedProxies), "127.0.0.0/8,::1");

  EXPECT_EQ(cfg.database.host, "127.0.0.1");
  EXPECT_EQ(cfg.database.port, "3306");
  EXPECT_EQ(cfg.database.user, "root");
  EXPECT_EQ(cfg.database.password, "");
  EXPECT_EQ(cfg.database.name, "db_dev");
  EXPECT_EQ(cfg.database.charset, "utf8mb4");
  EXPECT_EQ(cfg.database.logLevel, "warn");
  EXPECT_EQ(cfg.database.maxIdleConns, 10);
  EXPECT_EQ(cfg.database.maxOpenConns, 100);
  EXPECT_EQ(cfg.database.connMaxLifetime, 3600);
  EXPECT_EQ(cfg.database.connMaxIdleTime, 60);

  EXPECT_EQ(cfg.jwt.secret, "");
  // This is the value for a missing key. A configured value of zero or below does not come back to
  // 2 but becomes 168, see Normalisation, so the default and the fallback are separate numbers.
  EXPECT_EQ(cfg.jwt.expireHours, 2);
  EXPECT_EQ(cfg.jwt.refreshExpireHours, 720);

  EXPECT_EQ(cfg.upload.dir, "./uploads");
  EXPECT_EQ(cfg.upload.urlPrefix, "/uploads");

  EXPECT_EQ(joined(cfg.cors.allowOrigins), "*");
  EXPECT_EQ(joined(cfg.cors.allowMethods), "GET,POST,PUT,DELETE,OPTIONS");
  EXPECT_EQ(joined(cfg.cors.allowHeaders),
            "Content-Type,Authorization,X-Requested-With,X-Sign,X-Sign-Ts,X-Sign-Nonce");
  EXPECT_EQ(cfg.cors.maxAge, 86400);

  EXPECT_FALSE(cfg.clientSign.enabled);
  EXPECT_EQ(cfg.clientSign.secret, "");
  EXPECT_EQ(cfg.clientSign.ttlSeconds, 30);

  EXPECT_EQ(cfg.cache.catalogueTtlMs, 0) << "the cache is off unless asked for";
  // 64 << 20 is 67108864, the number Normalisation spells out for sizes of zero or below.
  EXPECT_EQ(cfg.cache.maxBytes, 64 << 20);

  EXPECT_EQ(cfg.auth.maxFailedLogins, 10);
  EXPECT_EQ(cfg.auth.maxFailedLoginsPerAddress, 100);
  EXPECT_EQ(cfg.auth.failedLoginWindow, 900);
}

// One search for the config file: what exists on disk, what is asked for, and which file should
// win. A non-empty wantError makes the loop skip wantPort and wantLoaded.
struct CandidateCase {
  const char* name;
  // An empty string is not the same as no content: {"a/b/keep", ""} writes an empty file, which is
  // there so that the directory a/b exists to be entered.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;  // no content: a directory
  // nullopt leaves CONFIG_PATH alone, while "" sets it to an empty value; the table expects the
  // latter to behave as if no path had been named.
  std::optional<std::string> configPathEnv;
  std::string explicitPath;
  std::string workDir;     // below the temporary root
  std::string wantPort;    // tells which file was read
  std::string wantLoaded;  // below the temporary root; empty: no file
  std::string wantError;
};

// Each file names itself through the port it sets.
std::string portFile(const char* port) { return fmt::format("server:\n  port: \"{}\"\n", port); }

TEST_F(ConfigTest, CandidatePaths) {
  // The port identifies the source: 1001 to 1003 stand for default candidates, 1004 for
  // CONFIG_PATH, 1005 for the explicit path, and 8090 is the built-in default, so no file was
  // read. A missing CONFIG_PATH file therefore yields 8090 although configs/config.yml offers
  // 1001, whereas a missing explicit path is an error. In the third case the search starts in a/b,
  // so going two levels up reaches configs/config.yml below the root.
  const CandidateCase cases[] = {
      {"first default candidate wins",
       {{"configs/config.yml", portFile("1001")}, {"config.yml", portFile("1002")}},
       std::nullopt,
       "",
       "",
       "1001",
       "configs/config.yml",
       ""},
      {"second default candidate",
       {{"config.yml", portFile("1002")}},
       std::nullopt,
       "",
       "",
       "1002",
       "config.yml",
       ""},
      {"third default candidate is two levels up, made absolute and clean",
       {{"configs/config.yml", portFile("1003")}, {"a/b/keep", ""}},
       std::nullopt,
       "",
       "a/b",
       "1003",
       "configs/config.yml",
       ""},
      {"unreadable candidate (a directory) is skipped",
       {{"configs/config.yml", std::nullopt}, {"config.yml", portFile("1002")}},
       std::nullopt,
       "",
       "",
       "1002",
       "config.yml",
       ""},
      {"missing CONFIG_PATH file is no error and the defaults are not tried",
       {{"configs/config.yml", portFile("1001")}},
       "missing.yml",
       "",
       "",
       "8090",
       "",
       ""},
      {"CONFIG_PATH comes before the default candidates",
       {{"configs/config.yml", portFile("1001")}, {"env.yml", portFile("1004")}},
       "env.yml",
       "",
       "",
       "1004",
       "env.yml",
       ""},
      {"empty CONFIG_PATH falls back to the defaults",
       {{"config.yml", portFile("1002")}},
       "",
       "",
       "",
       "1002",
       "config.yml",
       ""},
      {"explicit path comes before CONFIG_PATH",
       {{"cli.yml", portFile("1005")}, {"env.yml", portFile("1004")}},
       "env.yml",
       "cli.yml",
       "",
       "1005",
       "cli.yml",
       ""},
      {"explicit relative path is made absolute and clean",
       {{"cli.yml", portFile("1005")}, {"sub", std::nullopt}},
       std::nullopt,
       "sub/../cli.yml",
       "",
       "1005",
       "cli.yml",
       ""},
      {"explicit missing file fails even when a default exists",
       {{"configs/config.yml", portFile("1001")}},
       std::nullopt,
       "missing.yml",
       "",
       "",
       "",
       "配置文件不存在: missing.yml"},
      {"explicit path is not trimmed",
       {{"cli.yml", portFile("1005")}},
       std::nullopt,
       " cli.yml",
       "",
       "",
       "",
       "配置文件不存在:  cli.yml"},
      {"explicit directory is not a file",
       {{"configs/config.yml", std::nullopt}},
       std::nullopt,
       "configs",
       "",
       "",
       "",
       "配置文件不存在: configs"},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The table relies on each case starting without the files and CONFIG_PATH of the one before.
    // A leftover configs/config.yml from the first case, for example, would beat the config.yml
    // that the second case expects.
    EnvGuard env;
    TempWorkDir dir;
    for (const auto& [path, content] : c.files) {
      if (content) {
        writeFile(path, *content);
      } else {
        // A directory at the candidate's path exists but can't be read as a file, which separates
        // "skipped" from "missing".
        fs::create_directories(path);
      }
    }
    if (c.configPathEnv) ::setenv("CONFIG_PATH", c.configPathEnv->c_str(), 1);
    // Must follow the file writes: their paths are relative, and after this call they would land
    // below a/b instead of the root.
    if (!c.workDir.empty()) fs::current_path(c.workDir);

    auto cfg = config::Load(c.explicitPath);
    if (!c.wantError.empty()) {
      // A failed ASSERT leaves the whole test function, so the remaining cases don't run; the
      // trace above names the case that stopped it.
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error(), c.wantError);
      // There is no Config to inspect after an expected error, so the checks below must not be
      // reached.
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->server.port, c.wantPort);
    // Compared as text, so a relative path or one still holding ".." fails even if it leads to the
    // same file. The empty case is kept apart because joining the root with "" would still give a
    // non-empty path.
    EXPECT_EQ(cfg->LoadedFrom(), c.wantLoaded.empty() ? "" : (dir.root() / c.wantLoaded).string());
  }
}

// Covers both kinds of gap: keys missing from a section that is present (server) and sections
// missing altogether (database, cors).
TEST_F(ConfigTest, OnlyKeysInTheFileChange) {
  const config::Config cfg = loadYaml("server:\n  port: 9000\n");
  EXPECT_EQ(cfg.server.port, "9000");
  EXPECT_EQ(cfg.server.ssgPort, "8091");
  EXPECT_EQ(cfg.server.mode, "debug");
  EXPECT_EQ(cfg.server.shutdownTimeout, 10);
  EXPECT_EQ(cfg.database.host, "127.0.0.1");
  EXPECT_EQ(joined(cfg.cors.allowMethods), "GET,POST,PUT,DELETE,OPTIONS");
  EXPECT_EQ(cfg.LoadedFrom(), (dir_.root() / "configs/config.yml").string());
}

TEST_F(ConfigTest, FileValues) {
  // Each odd spelling has a purpose: unknown names are ignored whatever the shape of their value,
  // leading zeros and a plus sign are legal in integers, and both "mode:" and "~" are YAML nulls,
  // which count as not set.
  const config::Config cfg = loadYaml(R"(
unknown_section: {a: 1}
server:
  unknown_key: [1, 2]
  ssg_host: ""
  ssg_port: 09100
  shutdown_timeout: 010
  max_body_bytes: +1024
  hashid_fallback_salt: salt
  mode:
database:
  host: ~
  user: admin
  conn_max_lifetime: -5
cors:
  allow_methods: [GET]
  allow_headers:
    - X-One
    - 42
  max_age: 0100
client_sign:
  enabled: true
  ttl_seconds: !!int 45
cache:
  catalogue_ttl_ms: 1500
  max_bytes: 1048576
)");
  // Unlike ssg_port, where Normalisation expects an empty text to turn back into the default, an
  // empty ssg_host has a meaning of its own and has to survive.
  EXPECT_EQ(cfg.server.ssgHost, "") << "an explicit empty host means every interface";
  EXPECT_EQ(cfg.server.ssgPort, "09100") << "a number for a text key keeps its digits";
  EXPECT_EQ(cfg.server.shutdownTimeout, 10) << "decimal, not octal 8";
  EXPECT_EQ(cfg.cors.maxAge, 100) << "decimal, not octal 64";
  EXPECT_EQ(cfg.server.maxBodyBytes, 1024);
  EXPECT_EQ(cfg.server.hashidFallbackSalt, "salt");
  EXPECT_EQ(cfg.server.mode, "debug") << "a key without a value keeps its default";
  EXPECT_EQ(cfg.database.host, "127.0.0.1");
  EXPECT_EQ(cfg.database.user, "admin");
  // A negative lifetime passes through unchanged, while max_open_conns: -5 is replaced by 100, so
  // the database numbers don't share one rule.
  EXPECT_EQ(cfg.database.connMaxLifetime, -5);
  EXPECT_EQ(joined(cfg.cors.allowMethods), "GET") << "a list replaces the default whole";
  // Scalars in a list of texts are taken as written, so 42 becomes "42"; a nested map in the same
  // list is refused, see ParseErrors.
  EXPECT_EQ(joined(cfg.cors.allowHeaders), "X-One,42");
  EXPECT_EQ(joined(cfg.cors.allowOrigins), "*");
  EXPECT_TRUE(cfg.clientSign.enabled);
  EXPECT_EQ(cfg.clientSign.ttlSeconds, 45);
  EXPECT_EQ(cfg.cache.catalogueTtlMs, 1500);
  EXPECT_EQ(cfg.cache.maxBytes, 1048576);
}

TEST_F(ConfigTest, EmptyFileChangesNothing) {
  // Four ways to say nothing: no text, a comment, a bare document start, and sections whose value
  // is null. The last shows that a null section is accepted where a text such as "server: hunter2"
  // is an error.
  for (const char* yaml : {"", "# only a comment\n", "---\n", "server:\ncors:\n"}) {
    SCOPED_TRACE(yaml);
    const config::Config cfg = loadYaml(yaml);
    // The file still counts as loaded, in contrast to the empty result when no candidate is found.
    EXPECT_EQ(cfg.LoadedFrom(), (dir_.root() / "configs/config.yml").string());
    EXPECT_EQ(cfg.server.port, "8090");
    EXPECT_EQ(joined(cfg.cors.allowMethods), "GET,POST,PUT,DELETE,OPTIONS");
  }
}

TEST_F(ConfigTest, ParseErrors) {
  // Every document carries a secret that must not leak into the message.
  const struct {
    const char* yaml;
    const char* detail;
  } cases[] = {
      {"jwt: {secret: hunter2}\nserver: [\n", "yaml-cpp: error at line"},
      {"server:\n  shutdown_timeout: hunter2\n", "line 2, column 21: server.shutdown_timeout:"},
      {"server:\n  shutdown_timeout: \"10\"\n", "server.shutdown_timeout:"},
      {"cors:\n  max_age: 0x10\n", "cors.max_age:"},
      {"cors:\n  max_age: 1.5\n", "cors.max_age:"},
      {"database:\n  max_open_conns: 9223372036854775808\n", "database.max_open_conns:"},
      {"database:\n  max_open_conns: -9223372036854775809\n", "database.max_open_conns:"},
      {"cors:\n  allow_origins: {a: hunter2}\n", "cors.allow_origins:"},
      {"cors:\n  allow_methods: hunter2\n", "cors.allow_methods:"},
      {"cors:\n  allow_headers: [X-A, {b: hunter2}]\n", "cors.allow_headers:"},
      {"jwt:\n  secret: [hunter2]\n", "jwt.secret:"},
      {"database:\n  password: {p: hunter2}\n", "database.password:"},
      {"client_sign:\n  enabled: hunter2\n", "client_sign.enabled:"},
      {"client_sign:\n  enabled: \"true\"\n", "client_sign.enabled:"},
      {"cache:\n  catalogue_ttl_ms: 1s\n", "cache.catalogue_ttl_ms:"},
      {"jwt:\n  secret: a\n  secret: hunter2\n", "jwt.secret: duplicate key"},
      {"server: hunter2\n", "server:"},
      {"hunter2\n", "line 1, column 1:"},
      {"- hunter2\n", "line 1, column 1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    writeFile("configs/config.yml", c.yaml);
    // Calls Load directly because loadYaml would record the expected error as a test failure.
    auto cfg = config::Load("");
    ASSERT_FALSE(cfg);
    // The message names the default candidate by its relative spelling, not by the absolute form
    // that LoadedFrom returns.
    const std::string prefix = "解析配置文件 configs/config.yml 失败: ";
    // substr from 0 accepts a message shorter than the prefix, so such a message fails the
    // comparison instead of throwing.
    EXPECT_EQ(cfg.error().substr(0, prefix.size()), prefix) << cfg.error();
    EXPECT_NE(cfg.error().find(c.detail), std::string::npos) << cfg.error();
    // Messages may give key and position but must not quote the value, since a misplaced value can
    // be a password or signing secret.
    EXPECT_EQ(cfg.error().find("hunter2"), std::string::npos) << cfg.error();
  }
}

TEST_F(ConfigTest, ParseErrorNamesThePathAsGiven) {
  writeFile("cfg.yml", "server: [\n");
  // sub has to exist for the system to follow "./sub/../cfg.yml" when the path is used as written.
  fs::create_directory("sub");
  auto cfg = config::Load("./sub/../cfg.yml");
  ASSERT_FALSE(cfg);
  // rfind with position 0 can match at the very start or not at all, which makes this a prefix
  // test. The rest of the line, with the position found by yaml-cpp, is left open.
  EXPECT_EQ(cfg.error().rfind("解析配置文件 ./sub/../cfg.yml 失败: yaml-cpp: error at line ", 0), 0u)
      << cfg.error();
}

// A missing key keeps loopback; an empty list trusts no one; an entry that is no address stops the start.
TEST_F(ConfigTest, TrustedProxies) {
  // Null and empty differ: "trusted_proxies:" keeps the loopback default, while [] replaces it
  // with an empty list.
  const struct {
    const char* yaml;
    const char* want;
  } lists[] = {
      {"server: {port: 9000}\n", "127.0.0.0/8,::1"},
      {"server:\n  trusted_proxies:\n", "127.0.0.0/8,::1"},
      {"server:\n  trusted_proxies: []\n", ""},
      {"server:\n  trusted_proxies: [10.0.0.0/8, '2001:db8::/32', 192.0.2.1]\n",
       "10.0.0.0/8,2001:db8::/32,192.0.2.1"},
  };
  for (const auto& c : lists) EXPECT_EQ(joined(loadYaml(c.yaml).server.trustedProxies), c.want) << c.yaml;

  // Compared in full, these show two kinds of refusal. A list with a bad entry gives a message
  // that quotes the entry and has no file prefix: /33 exceeds the 32 bits of an IPv4 address, and
  // a zone suffix or host name is no plain address. A value that isn't a list is a parse error,
  // with file, line and column but without the value.
  const struct {
    const char* yaml;
    const char* error;
  } refused[] = {
      {"server:\n  trusted_proxies: [10.0.0.0/8, 10.0.0.0/33]\n",
       "server.trusted_proxies: \"10.0.0.0/33\" is not an IPv4 or IPv6 address or CIDR range"},
      {"server:\n  trusted_proxies: ['fe80::1%eth0']\n",
       "server.trusted_proxies: \"fe80::1%eth0\" is not an IPv4 or IPv6 address or CIDR range"},
      {"server:\n  trusted_proxies: [proxy.internal]\n",
       "server.trusted_proxies: \"proxy.internal\" is not an IPv4 or IPv6 address or CIDR range"},
      {"server:\n  trusted_proxies: 10.0.0.1\n",
       "解析配置文件 configs/config.yml 失败: line 2, column 20: "
       "server.trusted_proxies: expected a list of texts"},
  };
  for (const auto& c : refused) {
    writeFile("configs/config.yml", c.yaml);
    auto cfg = config::Load("");
    ASSERT_FALSE(cfg) << c.yaml;
    EXPECT_EQ(cfg.error(), c.error);
  }
}

// One override: variables to set, the field to read back, and its expected text. std::function
// lets named and inline lambdas of different types share a table, and rendering every field as
// text lets them share one want column.
struct EnvCase {
  std::vector<std::pair<const char*, const char*>> vars;
  std::function<std::string(const config::Config&)> read;
  std::string want;
};

// The two overloads need arguments of exactly int64_t or bool. A plain int converts equally well
// to either, so the call would be ambiguous and not compile.
std::string str(int64_t v) { return std::to_string(v); }
std::string str(bool v) { return v ? "true" : "false"; }

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
  const auto port = [](const config::Config& c) { return c.server.port; };
  const auto mode = [](const config::Config& c) { return c.server.mode; };
  const auto ssgHost = [](const config::Config& c) { return c.server.ssgHost; };
  const auto password = [](const config::Config& c) { return c.database.password; };
  const auto expire = [](const config::Config& c) { return str(c.jwt.expireHours); };
  const auto refresh = [](const config::Config& c) { return str(c.jwt.refreshExpireHours); };
  const auto ttl = [](const config::Config& c) { return str(c.clientSign.ttlSeconds); };
  const auto enabled = [](const config::Config& c) { return str(c.clientSign.enabled); };
  const auto cacheTtl = [](const config::Config& c) { return str(c.cache.catalogueTtlMs); };
  // For JWT_EXPIRE_HOURS the result tells what happened: 3 is the file's value, so the variable
  // was ignored as malformed or out of range, while 168 means that 0 or -3 was accepted and then
  // replaced by the fallback. Booleans differ: "on" is not ignored but turns the file's true into
  // false. In "files/ " the blank is trimmed first, then the trailing slash goes and a leading one
  // is added, giving "/files".
  const EnvCase cases[] = {
      // text: trimmed; blank keeps the file's value
      {{{"SERVER_PORT", " 9100 "}}, port, "9100"},
      {{{"SERVER_PORT", " \t "}}, port, "9200"},
      {{{"SERVER_MODE", "Release"}}, mode, "debug"},
      {{{"SERVER_MODE", "release"}}, mode, "release"},
      {{{"SSG_HOST", "  "}}, ssgHost, "10.0.0.1"},
      {{{"SSG_HOST", "0.0.0.0"}}, ssgHost, "0.0.0.0"},
      {{{"HASHID_FALLBACK_SALT", " pepper "}}, [](auto& c) { return c.server.hashidFallbackSalt; }, "pepper"},
      {{{"DB_PASS", "from-pass"}}, password, "from-pass"},
      {{{"DB_PASSWORD", "from-password"}, {"DB_PASS", "from-pass"}}, password, "from-password"},
      {{{"DB_HOST", "db.internal"}}, [](auto& c) { return c.database.host; }, "db.internal"},
      {{{"UPLOAD_DIR", " /srv/up "}}, [](auto& c) { return c.upload.dir; }, "/srv/up"},
      {{{"UPLOAD_URL_PREFIX", "files/ "}}, [](auto& c) { return c.upload.urlPrefix; }, "/files"},
      // integer: signed decimal or nothing
      {{{"JWT_EXPIRE_HOURS", " 5 "}}, expire, "5"},
      {{{"JWT_EXPIRE_HOURS", "+7"}}, expire, "7"},
      {{{"JWT_EXPIRE_HOURS", "0010"}}, expire, "10"},
      {{{"JWT_EXPIRE_HOURS", "0"}}, expire, "168"},
      {{{"JWT_EXPIRE_HOURS", "-3"}}, expire, "168"},
      {{{"JWT_EXPIRE_HOURS", "abc"}}, expire, "3"},
      {{{"JWT_EXPIRE_HOURS", "0x10"}}, expire, "3"},
      {{{"JWT_EXPIRE_HOURS", "1 2"}}, expire, "3"},
      {{{"JWT_EXPIRE_HOURS", "+-5"}}, expire, "3"},
      {{{"JWT_EXPIRE_HOURS", "+"}}, expire, "3"},
      {{{"JWT_EXPIRE_HOURS", "9223372036854775808"}}, expire, "3"},
      {{{"JWT_REFRESH_EXPIRE_HOURS", "-9223372036854775808"}}, refresh, "720"},
      {{{"CLIENT_SIGN_TTL", "-5"}}, ttl, "-5"},
      // boolean: 1/true/yes in any case; anything else non-blank is false
      {{{"CLIENT_SIGN_ENABLED", "YES"}}, enabled, "true"},
      {{{"CLIENT_SIGN_ENABLED", " True "}}, enabled, "true"},
      {{{"CLIENT_SIGN_ENABLED", "1"}}, enabled, "true"},
      {{{"CLIENT_SIGN_ENABLED", "on"}}, enabled, "false"},
      {{{"CLIENT_SIGN_ENABLED", "  "}}, enabled, "true"},
      {{{"CATALOGUE_CACHE_TTL_MS", " 2500 "}}, cacheTtl, "2500"},
      {{{"CATALOGUE_CACHE_TTL_MS", "5s"}}, cacheTtl, "1000"},
      {{{"CATALOGUE_CACHE_TTL_MS", "0"}}, cacheTtl, "0"},
  };
  // Each value differs from its built-in default (9200 against 8090, 3 against 2, true against
  // false), so keeping the file's value can't be confused with falling back to the default.
  const std::string file =
      "server:\n  port: 9200\n  ssg_host: 10.0.0.1\njwt:\n  expire_hours: 3\nclient_sign:\n  enabled: true\n"
      "cache:\n  catalogue_ttl_ms: 1000\n";
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}={}", c.vars.front().first, c.vars.front().second));
    // Needed per case: a DB_PASSWORD left from one case would hide the DB_PASS of another, as it
    // takes precedence.
    EnvGuard env;
    for (const auto& [name, value] : c.vars) ::setenv(name, value, 1);
    EXPECT_EQ(c.read(loadYaml(file)), c.want);
  }
}

TEST_F(ConfigTest, Normalisation) {
  // Shows which values survive loading. Zero is kept for header_timeout, send_timeout,
  // max_connections and the two login limits, where a negative gives the default; for
  // shutdown_timeout, max_body_bytes, max_bytes and failed_login_window zero is replaced as well.
  // url_prefix is trimmed, loses its trailing slashes and gains a leading one if needed: ' media/
  // ' becomes "/media", '//a//' becomes "//a", and "/" ends up empty rather than returning to
  // "/uploads". An empty allow_origins turns back into "*", but an empty allow_methods stays
  // empty.
  const struct {
    const char* yaml;
    std::function<std::string(const config::Config&)> read;
    const char* want;
  } cases[] = {
      {"server: {port: ''}", [](auto& c) { return c.server.port; }, "8090"},
      {"server: {ssg_port: ''}", [](auto& c) { return c.server.ssgPort; }, "8091"},
      {"server: {mode: Test}", [](auto& c) { return c.server.mode; }, "debug"},
      {"server: {mode: ' test'}", [](auto& c) { return c.server.mode; }, "debug"},
      {"server: {mode: test}", [](auto& c) { return c.server.mode; }, "test"},
      {"server: {shutdown_timeout: 0}", [](auto& c) { return str(c.server.shutdownTimeout); }, "10"},
      {"server: {shutdown_timeout: -1}", [](auto& c) { return str(c.server.shutdownTimeout); }, "10"},
      {"server: {max_body_bytes: 0}", [](auto& c) { return str(c.server.maxBodyBytes); }, "4194304"},
      {"server: {header_timeout: 0}", [](auto& c) { return str(c.server.headerTimeout); }, "0"},
      {"server: {header_timeout: -1}", [](auto& c) { return str(c.server.headerTimeout); }, "60"},
      {"server: {body_timeout: 5}", [](auto& c) { return str(c.server.bodyTimeout); }, "5"},
      {"server: {send_timeout: 0}", [](auto& c) { return str(c.server.sendTimeout); }, "0"},
      {"server: {idle_timeout: -3}", [](auto& c) { return str(c.server.idleTimeout); }, "75"},
      {"server: {max_connections: 0}", [](auto& c) { return str(c.server.maxConnections); }, "0"},
      {"server: {max_connections: -1}", [](auto& c) { return str(c.server.maxConnections); }, "10000"},
      {"database: {max_idle_conns: 0}", [](auto& c) { return str(c.database.maxIdleConns); }, "10"},
      {"database: {max_open_conns: -5}", [](auto& c) { return str(c.database.maxOpenConns); }, "100"},
      {"database: {conn_max_idle_time: 0}", [](auto& c) { return str(c.database.connMaxIdleTime); }, "0"},
      {"jwt: {expire_hours: -1}", [](auto& c) { return str(c.jwt.expireHours); }, "168"},
      {"jwt: {refresh_expire_hours: 0}", [](auto& c) { return str(c.jwt.refreshExpireHours); }, "720"},
      {"upload: {dir: ''}", [](auto& c) { return c.upload.dir; }, "./uploads"},
      {"upload: {url_prefix: ' media/ '}", [](auto& c) { return c.upload.urlPrefix; }, "/media"},
      {"upload: {url_prefix: '//a//'}", [](auto& c) { return c.upload.urlPrefix; }, "//a"},
      {"upload: {url_prefix: /}", [](auto& c) { return c.upload.urlPrefix; }, ""},
      {"upload: {url_prefix: '  '}", [](auto& c) { return c.upload.urlPrefix; }, "/uploads"},
      {"cors: {allow_origins: []}", [](auto& c) { return joined(c.cors.allowOrigins); }, "*"},
      {"cors: {allow_methods: []}", [](auto& c) { return joined(c.cors.allowMethods); }, ""},
      {"cache: {catalogue_ttl_ms: -1}", [](auto& c) { return str(c.cache.catalogueTtlMs); }, "0"},
      {"cache: {max_bytes: 0}", [](auto& c) { return str(c.cache.maxBytes); }, "67108864"},
      {"cache: {max_bytes: -5}", [](auto& c) { return str(c.cache.maxBytes); }, "67108864"},
      {"auth: {max_failed_logins: 0}", [](auto& c) { return str(c.auth.maxFailedLogins); }, "0"},
      {"auth: {max_failed_logins: 3}", [](auto& c) { return str(c.auth.maxFailedLogins); }, "3"},
      {"auth: {max_failed_logins: -1}", [](auto& c) { return str(c.auth.maxFailedLogins); }, "10"},
      {"auth: {max_failed_logins_per_address: 0}",
       [](auto& c) { return str(c.auth.maxFailedLoginsPerAddress); }, "0"},
      {"auth: {max_failed_logins_per_address: 7}",
       [](auto& c) { return str(c.auth.maxFailedLoginsPerAddress); }, "7"},
      {"auth: {max_failed_logins_per_address: -1}",
       [](auto& c) { return str(c.auth.maxFailedLoginsPerAddress); }, "100"},
      {"auth: {failed_login_window: 60}", [](auto& c) { return str(c.auth.failedLoginWindow); }, "60"},
      {"auth: {failed_login_window: 0}", [](auto& c) { return str(c.auth.failedLoginWindow); }, "900"},
      {"auth: {failed_login_window: -5}", [](auto& c) { return str(c.auth.failedLoginWindow); }, "900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The source is the file alone, so the result depends on no override variable being set in the
    // environment at this point.
    EXPECT_EQ(c.read(loadYaml(c.yaml)), c.want);
  }
}

// Uses plain TEST because it fills the struct by hand and needs neither files nor environment.
// Comparing the whole string also proves that the user name is left out.
TEST(DatabaseConfigTest, AddrNamesHostPortAndDatabaseButNeverThePassword) {
  config::DatabaseConfig db;
  db.host = "db.local";
  db.port = "3307";
  db.user = "app";
  db.password = "p@ss:word";
  db.name = "catalogue";
  EXPECT_EQ(db.Addr(), "db.local:3307/catalogue");
}

}  // namespace
