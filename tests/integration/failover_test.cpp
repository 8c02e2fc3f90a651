// A handle given two servers, the first of which stops and starts again: TEST_DB_* name the second
// server (as for the database tests), TEST_DB2_PORT and TEST_DB2_DIR the first, a MariaDB that
// scripts/mariadb controls (MARIADB_APP_PASSWORD set), with an empty database of the same name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "database/db.h"
#include "database/nodes.h"
#include "database/pool.h"

namespace database {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : "";
}

class FailoverTest : public testing::Test {
 protected:
  void SetUp() override {
    if (env("TEST_DB_HOST").empty() || env("TEST_DB2_PORT").empty())
      GTEST_SKIP() << "TEST_DB2_PORT is not set";
    firstPort_ = std::stoi(env("TEST_DB2_PORT"));
    secondPort_ = std::stoi(env("TEST_DB_PORT"));
    cfg_.hosts = {"127.0.0.1:" + env("TEST_DB2_PORT"), env("TEST_DB_HOST") + ":" + env("TEST_DB_PORT")};
    cfg_.user = env("TEST_DB_USER");
    cfg_.password = env("TEST_DB_PASSWORD");
    cfg_.name = env("TEST_DB_NAME");
    cfg_.logLevel = "silent";
    ASSERT_TRUE(control("start"));
  }

  // Whatever a test did, the next one finds the first server running.
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_TRUE(control("start"));
    }
  }

  static bool control(const std::string& action) {
    std::string command = SOURCE_DIR "/scripts/mariadb " + action + " '" + env("TEST_DB2_DIR") + "'";
    if (action == "start") command += " " + env("TEST_DB2_PORT");
    return std::system((command + " >/dev/null").c_str()) == 0;
  }

  // The port of the server that ran the statement.
  static std::expected<int64_t, Error> servedBy(Db& db, const call::Context& ctx, Sql sql = "SELECT @@port") {
    return db.first<int64_t>(ctx, sql);
  }

  config::DatabaseConfig cfg_;
  int64_t firstPort_ = 0;
  int64_t secondPort_ = 0;
  call::Context bg_;
};

TEST(EndpointTest, ParsesAddressesAndRefusesMalformedOnes) {
  struct Case {
    std::string_view text;
    std::string host;  ///< empty: refused
    unsigned port;
  };
  const Case cases[] = {
      {"db1:3307", "db1", 3307},
      {"db1", "db1", 3306},
      {"10.0.0.5:13306", "10.0.0.5", 13306},
      {"[::1]:3310", "::1", 3310},
      {"[fe80::1]", "fe80::1", 3306},
      {"db1:", "", 0},
      {"db1:0", "", 0},
      {"db1:65536", "", 0},
      {"db1:33x", "", 0},
      {":3306", "", 0},
      {"", "", 0},
      {"::1:3306", "", 0},
      {"[::1]3306", "", 0},
      {"[::1", "", 0},
  };
  for (const Case& c : cases) {
    auto parsed = ParseEndpoint(c.text, 3306);
    if (c.host.empty()) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST_F(FailoverTest, WhenTheFirstServerStopsReadsMoveOnAndWritesAreNotRepeated) {
  auto opened = New(cfg_);
  ASSERT_TRUE(opened) << opened.error().message;
  Db& db = **opened;
  ASSERT_EQ(servedBy(db, bg_).value(), firstPort_);

  // Two statements running on the first server when it stops: the read runs again on the second; the
  // write is not repeated, since it may have run.
  std::expected<int64_t, Error> read = std::unexpected(Error{});
  std::expected<ExecResult, Error> write = std::unexpected(Error{});
  std::thread reader([&] { read = servedBy(db, bg_, "SELECT @@port + 0 * SLEEP(3)"); });
  std::thread writer([&] { write = db.exec(bg_, "DO SLEEP(3)"); });
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(control("stop"));
  reader.join();
  writer.join();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, secondPort_);
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().connectionFailed()) << write.error().message;

  // New statements and the readiness probe go to the second server without an error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(servedBy(db, bg_).value(), secondPort_);
  EXPECT_TRUE(db.probe(1s));

  // A cancelled statement is killed on the server that runs it (a thread id names another connection,
  // or none, on the first): the row it would have written after its sleep is not there.
  ASSERT_TRUE(db.exec(bg_, "CREATE TABLE failover_marks (n INT) ENGINE=InnoDB"));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  call::Context cancellable(flag);
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    flag->store(true);
  });
  auto slept = db.exec(cancellable, "INSERT INTO failover_marks (n) SELECT SLEEP(3)");
  canceller.join();
  EXPECT_FALSE(slept);
  EXPECT_EQ(db.count(bg_, "SELECT count(*) FROM failover_marks").value_or(-1), 0)
      << "the statement ran to its end";
  EXPECT_TRUE(db.exec(bg_, "DROP TABLE failover_marks"));
}

TEST_F(FailoverTest, ThePoolReturnsToTheFirstServerOnceItIsBack) {
  Nodes nodes(ConnectParams{"", 0, cfg_.user, cfg_.password, cfg_.name, ""},
              {Endpoint{"127.0.0.1", static_cast<unsigned>(firstPort_)},
               Endpoint{env("TEST_DB_HOST"), static_cast<unsigned>(secondPort_)}},
              200ms);
  Pool pool(nodes, PoolLimits{.maxOpen = 2, .maxIdle = 2});
  auto nodeOfNext = [&] {
    auto lease = pool.acquire(nullptr);
    EXPECT_TRUE(lease) << lease.error().message;
    return lease ? (*lease)->node : SIZE_MAX;
  };
  EXPECT_EQ(nodeOfNext(), 0u);
  ASSERT_TRUE(control("stop"));
  EXPECT_EQ(nodeOfNext(), 1u) << "the idle connection to the stopped server is dropped";
  EXPECT_EQ(nodeOfNext(), 1u) << "and the second serves on";

  ASSERT_TRUE(control("start"));
  std::this_thread::sleep_for(300ms);
  // A connection to the second server that is still idle serves once more and is closed when it comes
  // back; the next is opened to the first, and the pool stays there.
  size_t node = nodeOfNext();
  if (node == 1) node = nodeOfNext();
  EXPECT_EQ(node, 0u);
  EXPECT_EQ(nodeOfNext(), 0u);
  EXPECT_EQ(nodeOfNext(), 0u);
}

}  // namespace
}  // namespace database
