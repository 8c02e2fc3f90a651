#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "config/config.h"
#include "database/db.h"
#include "pkg/output/console.h"
#include "support/http_client.h"

namespace testing_support {

/// True when the scripts started a test database (TEST_DB_* in the environment).
inline bool haveTestDatabase() { return std::getenv("TEST_DB_HOST") != nullptr; }

inline std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

/// The configuration of an in-process application on the test database, on free ports.
inline config::Config testConfig() {
  auto cfg = config::Load("/dev/null");
  config::Config c = cfg ? *cfg : config::Config{};
  c.server.port = "0";
  c.server.ssgPort = "0";
  c.server.metricsPort = "0";  // off: a suite that measures picks a free port
  c.server.mode = "test";
  c.server.hashidSecret = "test-hashid-secret";
  c.database.host = envOr("TEST_DB_HOST", "127.0.0.1");
  c.database.port = envOr("TEST_DB_PORT", "3306");
  c.database.user = envOr("TEST_DB_USER", "root");
  c.database.password = envOr("TEST_DB_PASSWORD", "");
  c.database.name = envOr("TEST_DB_NAME", "catalogue_test");
  c.database.logLevel = "silent";
  c.jwt.secret = "test-jwt-secret";
  c.upload.dir =
      (std::filesystem::temp_directory_path() / ("uploads-" + std::to_string(::getpid()))).string();
  return c;
}

/// The whole application started in-process against the test database; both listeners on free ports.
class RunningApp {
 public:
  explicit RunningApp(config::Config cfg)
      : cfg_(std::move(cfg)), console_(std::tmpfile()), quietConsole_(console_) {
    auto started = app::App::Start(
        cfg_, quietConsole_, [](const std::string& line) { ADD_FAILURE() << "server failed: " << line; });
    if (!started) throw std::runtime_error(started.error());
    app_ = std::move(*started);
  }
  ~RunningApp() {
    app_->Shutdown();
    app_.reset();
    std::fclose(console_);
  }

  uint16_t publicPort() { return app_->publicPort(); }
  uint16_t feedPort() { return app_->feedPort(); }
  uint16_t metricsPort() { return app_->metricsPort(); }
  const config::Config& config() const { return cfg_; }
  /// Everything the process wrote to its console so far.
  std::string consoleText() {
    std::fflush(console_);
    std::rewind(console_);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, console_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  config::Config cfg_;
  std::FILE* console_;
  output::Console quietConsole_;
  std::unique_ptr<app::App> app_;
};

/// A database handle of the tests' own, for fixtures and checks.
inline std::shared_ptr<database::Db> testDb() {
  auto db = database::New(testConfig().database);
  if (!db) throw std::runtime_error(db.error().message);
  return *db;
}

}  // namespace testing_support

#define REQUIRE_TEST_DATABASE() \
  if (!::testing_support::haveTestDatabase()) GTEST_SKIP() << "TEST_DB_HOST is not set: run ./scripts/test"

namespace testing_support {

/// A test suite whose tests share one application, started for the suite and stopped after it. A suite
/// with settings of its own starts it from its own SetUpTestSuite through startApp.
class AppSuite : public ::testing::Test {
 protected:
  static void startApp(const config::Config& cfg) {
    if (haveTestDatabase()) app_ = new RunningApp(cfg);
  }
  static void SetUpTestSuite() { startApp(testConfig()); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { REQUIRE_TEST_DATABASE(); }

  // One at a time: suites run one after another.
  inline static RunningApp* app_ = nullptr;
};

}  // namespace testing_support
