// The database handle against a real MariaDB: TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER,
// TEST_DB_PASSWORD and TEST_DB_NAME name a database that holds db/schema.sql.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "database/db.h"
#include "database/pool.h"
#include "model/brand_runway.h"
#include "model/favorite.h"
#include "pkg/metrics/registry.h"
#include "pkg/output/log_sink.h"
#include "support/exposition.h"
#include "support/fibers.h"

namespace database {
namespace {

using namespace std::chrono_literals;
using testing_support::sampleValue;

// A variable that is set but empty counts as unset: with TEST_DB_PORT="" the port is still 3306.
std::string env(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Row type of the scratch table. Columns() ties column names to fields, so a statement may select
// its columns in another order or leave some out, as the reads of id alone do further down.
struct Item {
  uint32_t ID = 0;
  std::string Name;
  int64_t N = 0;
  static constexpr auto Columns() {
    return std::tuple{col("id", &Item::ID), col("name", &Item::Name), col("n", &Item::N)};
  }
};

// A context whose cancel flag the test controls.
struct CancellableContext {
  // Must stay above ctx: members are initialised in the order of their declaration, and ctx is
  // built from this flag. Both share one atomic, so cancel() may be called from another thread
  // while a statement runs with ctx.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  call::Context ctx{flag};
  void cancel() { flag->store(true); }
};

// Each test gets an empty scratch table and db_, the handle for preparing, watching and killing.
// Tests that limit, close or measure a pool open a second handle with open(), so that db_ stays
// usable while the other one is busy, cut off or closed.
class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before db_ is set, yet TearDown still runs, which is why it
    // tests the pointer.
    if (env("TEST_DB_HOST").empty()) GTEST_SKIP() << "TEST_DB_HOST is not set";
    cfg_.host = env("TEST_DB_HOST");
    cfg_.port = env("TEST_DB_PORT", "3306");
    cfg_.user = env("TEST_DB_USER", "root");
    cfg_.password = env("TEST_DB_PASSWORD");
    cfg_.name = env("TEST_DB_NAME");
    cfg_.logLevel = "silent";
    db_ = open();
    ASSERT_TRUE(db_);
    // Removes a table left behind by a run that ended before its TearDown. Creating it anew also
    // starts the automatic ids at 1 and lets tests compare counts with exact numbers.
    ASSERT_TRUE(db_->exec(bg_, "DROP TABLE IF EXISTS dbtest_items"));
    ASSERT_TRUE(db_->exec(bg_,
                          "CREATE TABLE dbtest_items (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                          "name VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '', "
                          "n BIGINT NULL) DEFAULT CHARSET=utf8mb4"));
  }

  void TearDown() override {
    if (db_) (void)db_->exec(bg_, "DROP TABLE IF EXISTS dbtest_items");
  }

  // Opens another handle on a copy of cfg_, so what adjust changes does not reach later calls. A
  // failure is recorded here and yields null, but the test goes on: callers need their own
  // ASSERT_TRUE before using the pointer.
  std::shared_ptr<Db> open(const std::function<void(config::DatabaseConfig&)>& adjust = {}) {
    config::DatabaseConfig cfg = cfg_;
    if (adjust) adjust(cfg);
    auto db = New(cfg);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a result that holds a value.
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
  }

  // Returns the new row's id, or 0 after a failure. Automatic ids start at 1, so 0 stands for no
  // row.
  uint32_t insert(std::string_view name, int64_t n = 0) {
    auto r = db_->exec(bg_, "INSERT INTO dbtest_items (name, n) VALUES (?, ?)", name, n);
    EXPECT_TRUE(r) << r.error().message;
    return r ? static_cast<uint32_t>(r->lastInsertId) : 0;
  }

  // Waits (bounded) until the server runs a statement with exactly this text.
  bool waitUntilRunning(std::string_view sql) {
    // Up to 1000 tries with 10 ms between them, so at least ten seconds before giving up. The
    // counting statement does not find itself: its own text contains sql but is longer, and INFO
    // is compared as a whole.
    for (int i = 0; i < 1000; ++i) {
      if (db_->count(bg_, "SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO = ?", sql)
              .value_or(0) > 0)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Tells which server connection a handle was lent. With maxOpenConns at 1, equal ids before and
  // after an event mean that the connection was kept, different ones that it was replaced. A
  // failure gives -1, which is why tests for a replacement also ask for an id above 0.
  static int64_t connectionId(Db& db, const call::Context& ctx) {
    auto id = db.first<int64_t>(ctx, "SELECT CONNECTION_ID()");
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(-1);
  }

  // Reads `sql` in a fiber, as a request does, while another thread kills its connection 200 ms into
  // the statement's run: the statements given rest at their middle row by then, the rows before it
  // sent. Says whether the kill went out.
  bool readWhileItsConnectionIsKilled(Db& db, std::string_view sql,
                                      std::expected<std::vector<Item>, Error>& rows) {
    bool killed = false;
    // The kill goes out through db_, as the connection of db is busy with the statement under test
    // and may be the only one it is allowed.
    std::thread killer([&] {
      if (!waitUntilRunning(sql)) return;
      std::this_thread::sleep_for(200ms);
      // count() returns the first value of the result, here the connection's ID and not a number
      // of rows.
      auto victim = db_->count(bg_, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = ?", sql);
      killed = victim && *victim > 0 && db_->exec(bg_, "KILL CONNECTION ?", *victim).has_value();
    });
    testing_support::RunInFibers({[&] { rows = db.query<Item>(bg_, sql); }});
    // Joining comes before the return because killed is a plain bool written by the other thread;
    // after the join its value may be read.
    killer.join();
    return killed;
  }

  config::DatabaseConfig cfg_;
  std::shared_ptr<Db> db_;
  call::Context bg_;  // never cancelled
};

TEST_F(DatabaseTest, BoundValuesArriveUnchanged) {
  // Texts that break when a value is pasted into a statement or cut at a special character. The
  // one with a NUL inside is built with its length, 3 + 1 + 4 = 8, since a constructor from a
  // plain literal would stop after "nul".
  const std::string values[] = {
      "O'Brien",
      "back\\slash\\",
      "double \"quoted\"",
      "中文 ünïcödé 😀",
      "x' OR '1'='1",
      "\\' OR 1=1 -- ",
      "question? marks ?",
      std::string("nul\0byte", 8),
      "line\nbreak\r",
      "100%_wild",
      "",
  };
  // A row that none of the values may match. Were the fifth value read as SQL, its OR '1'='1'
  // would hold for all rows, and the count would be 6 (this row and five values) instead of 1.
  insert("bystander");
  for (const std::string& v : values) {
    const uint32_t id = insert(v);
    auto row = db_->first<Item>(bg_, "SELECT * FROM dbtest_items WHERE id = ?", id);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->Name, v);
    EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items WHERE name = ?", v).value(), 1) << v;
    EXPECT_EQ(db_->first<std::string>(bg_, "SELECT ?", v).value(), v);
  }
  // The ends of the 64-bit ranges: the lowest signed number plus one, and 18446744073709551615,
  // which a signed type could not hold.
  EXPECT_EQ(db_->first<int64_t>(bg_, "SELECT ? + ?", INT64_MIN, 1).value(), INT64_MIN + 1);
  EXPECT_EQ(db_->first<uint64_t>(bg_, "SELECT ?", UINT64_MAX).value(), UINT64_MAX);
}

// Up to a width, a result's column names and a row's cells are held without allocating, past it on the
// heap: either way every column reads by its name.
TEST_F(DatabaseTest, ResultsOfAnyWidthReadByName) {
  for (int width : {3, 32, 33, 40}) {
    std::string sql = "SELECT ";
    // Starts at 3 because the three named columns close the list. Width 3 adds no filler, width 33
    // adds the thirty columns c3 to c32, so the named ones sit at places 31 to 33 and are the last
    // to be stored.
    for (int i = 3; i < width; ++i) sql += "0 AS c" + std::to_string(i) + ", ";
    sql += "7 AS id, 'seven' AS name, -5 AS n";
    auto row = db_->first<Item>(bg_, sql);
    ASSERT_TRUE(row) << width << ": " << row.error().message;
    EXPECT_EQ(row->ID, 7u) << width;
    EXPECT_EQ(row->Name, "seven") << width;
    EXPECT_EQ(row->N, -5) << width;
  }
}

TEST_F(DatabaseTest, ListsExpandToOnePlaceholderPerValue) {
  const uint32_t a = insert("a"), b = insert("b"), c = insert("c");
  insert("d");
  using Ids = std::vector<uint32_t>;
  using Names = std::vector<std::string>;
  // A list may follow IN with or without parentheses in the statement. The names come back as a, c
  // although the ids were given as c, a: the order is that of ORDER BY, and the id 999999 matches
  // no row.
  EXPECT_EQ(db_->query<std::string>(bg_, "SELECT name FROM dbtest_items WHERE id IN ? ORDER BY id",
                                    Ids{c, a, 999999})
                .value(),
            (Names{"a", "c"}));
  EXPECT_EQ(db_->query<std::string>(bg_, "SELECT name FROM dbtest_items WHERE id IN (?) ORDER BY id", Ids{b})
                .value(),
            (Names{"b"}));
  // Single values and a list in one statement: the list must use up one placeholder, or the 0
  // meant for id would be bound to the wrong place. Of the listed names, b is excluded by the
  // first condition and no row is called z', which leaves d.
  EXPECT_EQ(
      db_->query<std::string>(bg_, "SELECT name FROM dbtest_items WHERE name <> ? AND name IN ? AND id > ?",
                              "b", Names{"b", "d", "z'"}, 0)
          .value(),
      (Names{"d"}));
  // An empty list cannot simply become IN (), which the server rejects as a syntax error. It has
  // to read as a condition that no row meets.
  auto none = db_->query<std::string>(bg_, "SELECT name FROM dbtest_items WHERE id IN ?", Ids{});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(DatabaseTest, FirstCountAndExec) {
  insert("x", 1);
  insert("x", 2);
  auto row = db_->first<Item>(bg_, "SELECT * FROM dbtest_items WHERE name = ? ORDER BY n DESC LIMIT 1", "x");
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->N, 2);

  // No matching row is an error of its own kind for first(), told apart by notFound(), while
  // count() below answers 0 for the same name.
  auto missing = db_->first<Item>(bg_, "SELECT * FROM dbtest_items WHERE name = ? LIMIT 1", "y");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound());
  EXPECT_EQ(missing.error().what(), "record not found");

  EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items WHERE name = ?", "x").value(), 2);
  EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items WHERE name = ?", "y").value(), 0);
  // Rows that a statement leaves as they are do not count as affected.
  EXPECT_EQ(db_->exec(bg_, "UPDATE dbtest_items SET n = ? WHERE name = ?", 2, "x")->rowsAffected, 1u);

  // 1146 is the server's code for a table that does not exist. Such a refusal concerns the
  // statement and not the connection, so the handle must go on answering afterwards.
  auto bad = db_->exec(bg_, "UPDATE no_such_table SET n = 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::kServer);
  EXPECT_EQ(bad.error().code, 1146u);
  EXPECT_NE(bad.error().message.find("no_such_table"), std::string::npos);
  EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items").value(), 2) << "connection kept after ER_*";
}

TEST_F(DatabaseTest, InsertOnDuplicateKeyKeepsTheStoredRow) {
  // Both ids lie above 2147483647, so they would not survive a detour through a signed 32-bit
  // integer. Unlike the scratch table, favorites belongs to the schema, so the test has to remove
  // the rows of these users itself.
  constexpr uint32_t kUser = 4000000001, kOther = 4000000002;
  // Assigning id to itself turns a duplicate into a change of nothing: the stored row stays, the
  // server raises no error and reports 0 affected rows. The 0 is how a caller learns that the
  // favorite was there already.
  const std::string_view insertFav =
      "INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, brand) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE id = id";
  auto first = db_->exec(bg_, insertFav, 100, kUser, "runway", "rAbC12345", "first", "c", "b");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->rowsAffected, 1u);
  EXPECT_GT(first->lastInsertId, 0u);
  auto again = db_->exec(bg_, insertFav, 200, kUser, "runway", "rAbC12345", "second", "c", "b");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->rowsAffected, 0u);
  // Public IDs differ by case alone; so do their rows.
  ASSERT_TRUE(db_->exec(bg_, insertFav, 300, kUser, "runway", "rabc12345", "lower", "c", "b"));
  ASSERT_TRUE(db_->exec(bg_, insertFav, 400, kOther, "runway", "rAbC12345", "other", "c", "b"));

  // The rows are read and then deleted before they are checked, since a failed ASSERT returns from
  // the test and would leave them in the table. Ordered by created_at they are 100, 300 and 400;
  // the attempt at 200 left none.
  auto rows = db_->query<model::Favorite>(
      bg_, "SELECT * FROM favorites WHERE user_id IN ? ORDER BY created_at", std::vector{kUser, kOther});
  (void)db_->exec(bg_, "DELETE FROM favorites WHERE user_id IN ?", std::vector{kUser, kOther});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Title, "first");
  EXPECT_EQ((*rows)[0].CreatedAt, 100u);
  EXPECT_EQ((*rows)[0].TargetUID, "rAbC12345");
  EXPECT_EQ((*rows)[1].TargetUID, "rabc12345");
  EXPECT_EQ((*rows)[2].UserID, kOther);
}

TEST_F(DatabaseTest, StoredValuesMustFitTheirFields) {
  // Each value is just outside or well beyond its field: 70000 exceeds the 65535 of uint16, -1 is
  // below an unsigned range, and 4294967296 is one more than uint32 can hold. The read must fail
  // and name the column instead of storing a truncated number.
  struct Case {
    std::string_view sql;
    std::string_view want;
  } cases[] = {
      {"SELECT 1 AS id, 70000 AS year", "column \"year\": value 70000 does not fit uint16"},
      {"SELECT -1 AS id", "column \"id\": value -1 does not fit uint32"},
      {"SELECT 4294967296 AS brand_id", "column \"brand_id\": value 4294967296 does not fit uint32"},
  };
  for (const auto& c : cases) {
    auto row = db_->first<model::RunwayRow>(bg_, c.sql);
    ASSERT_FALSE(row) << c.sql;
    EXPECT_EQ(row.error().kind, Error::Kind::kRow);
    EXPECT_EQ(row.error().message, c.want);
  }
  // NULL from a LEFT JOIN without a match reads as empty text and zero.
  const uint32_t id = insert("look");
  // Ids start at 1, so the join on b.id = 0 finds nothing and both columns of b arrive as NULL.
  auto row = db_->first<model::RunwayRow>(
      bg_,
      "SELECT i.id, b.name AS brand_name_en, b.id AS brand_id FROM dbtest_items i "
      "LEFT JOIN dbtest_items b ON b.id = 0 WHERE i.id = ?",
      id);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->ID, id);
  EXPECT_EQ(row->BrandNameEn, "");
  EXPECT_EQ(row->BrandID, 0u);
}

TEST_F(DatabaseTest, ArgumentsMustMatchThePlaceholders) {
  auto r = db_->exec(bg_, "INSERT INTO dbtest_items (name, n) VALUES (?, ?)", "only one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "statement has 2 placeholders for 1 arguments");
  // The mismatch is found before anything is sent, so the table stays empty.
  EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items").value(), 0);
}

TEST_F(DatabaseTest, CancelledContextRunsNoStatement) {
  // The flag is set before the first call, so this covers the check ahead of a statement. Stopping
  // one that already runs is the subject of the next test.
  CancellableContext c;
  c.cancel();
  auto ins = db_->exec(c.ctx, "INSERT INTO dbtest_items (name) VALUES (?)", "never");
  ASSERT_FALSE(ins);
  EXPECT_TRUE(ins.error().cancelled());
  EXPECT_EQ(ins.error().message, "context cancelled");
  EXPECT_TRUE(db_->first<Item>(c.ctx, "SELECT * FROM dbtest_items LIMIT 1").error().cancelled());
  EXPECT_EQ(db_->count(bg_, "SELECT count(*) FROM dbtest_items").value(), 0);
}

TEST_F(DatabaseTest, CancellingStopsARunningStatementAndKeepsItsConnection) {
  // With a single connection allowed, the last statement either gets the same one or a
  // replacement, and comparing the ids tells which.
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  const int64_t before = connectionId(*db, bg_);
  CancellableContext c;
  // Cancels from outside, 200 ms into a sleep of 60 seconds. The calling thread is blocked in
  // first() and could not do it itself.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    c.cancel();
  });
  auto slept = db->first<int64_t>(c.ctx, "SELECT SLEEP(60)");
  canceller.join();
  ASSERT_FALSE(slept);
  EXPECT_TRUE(slept.error().cancelled()) << slept.error().message;
  EXPECT_EQ(connectionId(*db, bg_), before);
}

TEST_F(DatabaseTest, KillQueryOnAnIdleConnectionSparesItsNextStatement) {
  // A kill that arrives just after its statement ended must not hit the next one.
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  const int64_t id = connectionId(*db, bg_);
  // KILL QUERY ends a running statement but leaves the connection open, unlike KILL CONNECTION.
  // Here nothing runs, so the kill finds no statement, and the following one must return its 7 on
  // the same connection.
  ASSERT_TRUE(db_->exec(bg_, "KILL QUERY ?", id));
  EXPECT_EQ(db->first<int64_t>(bg_, "SELECT 7").value(), 7);
  EXPECT_EQ(connectionId(*db, bg_), id);
}

TEST_F(DatabaseTest, PoolReplacesAConnectionTheServerClosed) {
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  const int64_t victim = connectionId(*db, bg_);
  ASSERT_TRUE(db_->exec(bg_, "KILL CONNECTION ?", victim));
  // The server closes a killed connection a little later. Waiting until it has left the process
  // list, for 100 rounds of 20 ms at most, makes sure that the pool meets a closed connection and
  // not one still closing.
  for (int i = 0;
       i < 100 &&
       db_->count(bg_, "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = ?", victim) != 0;
       ++i)
    std::this_thread::sleep_for(20ms);
  const int64_t replacement = connectionId(*db, bg_);
  // A failed read would give -1, which also differs from victim; the check for an id above 0
  // excludes that.
  EXPECT_NE(replacement, victim);
  EXPECT_GT(replacement, 0);
}

// Connections back in the pool a moment ago are lent unchecked; once one of them turns out to be
// closed, the others idle since then are checked again, so a read meets at most one of them.
TEST_F(DatabaseTest, AfterOneClosedConnectionTheOtherIdleOnesAreCheckedAgain) {
  auto db = open([](auto& cfg) { cfg.maxIdleConns = 3; });
  ASSERT_TRUE(db);
  std::vector<int64_t> victims(3, -1);
  {
    // The three statements overlap for 0.2 seconds, so each needs a connection of its own, and the
    // pool ends up with three idle ones. Each thread writes to its own element of victims, which
    // needs no lock.
    std::vector<std::thread> held;
    for (int64_t& id : victims)
      held.emplace_back([&] {
        auto row = db->first<int64_t>(bg_, "SELECT CONNECTION_ID() FROM (SELECT SLEEP(0.2)) AS held");
        id = row.value_or(-1);
      });
    for (auto& t : held) t.join();
  }
  for (const int64_t id : victims) {
    ASSERT_GT(id, 0);
    ASSERT_TRUE(db_->exec(bg_, "KILL CONNECTION ?", id));
  }
  for (int i = 0;
       i < 100 && db_->count(bg_, "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID IN (?, ?, ?)",
                             victims[0], victims[1], victims[2]) != 0;
       ++i)
    std::this_thread::sleep_for(5ms);
  // All the idle connections are now closed, yet a single read must succeed. Its id must be none
  // of the three, so it came from a connection opened afterwards.
  const int64_t replacement = connectionId(*db, bg_);
  EXPECT_GT(replacement, 0);
  EXPECT_EQ(std::count(victims.begin(), victims.end(), replacement), 0);
}

// Rows reach their reader as they arrive. A read cut off in the middle of its result runs again on
// another connection from its first row, so that the caller gets every row once.
TEST_F(DatabaseTest, AReadCutOffMidResultRunsAgainFromItsFirstRow) {
  // seq_1_to_100000 is a table of MariaDB's Sequence engine with the numbers 1 to 100000. The
  // pause at row 50000 lasts 500 ms and the kill comes 200 ms after the statement was seen
  // running, so it falls into the pause. The second run pauses again but is left alone, as the
  // killer acts once.
  constexpr std::string_view kSql =
      "SELECT seq AS id, IF(seq = 50000, SLEEP(0.5), 0) AS n FROM seq_1_to_100000";
  auto db = open();
  ASSERT_TRUE(db);
  std::expected<std::vector<Item>, Error> rows;
  ASSERT_TRUE(readWhileItsConnectionIsKilled(*db, kSql, rows))
      << "the statement was not cut off while it ran";
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 100000u);
  // Row i must have the id i + 1. If the rows of the first run were kept, the ids would begin
  // again at 1 in the middle. The loop stops at the first mismatch, to report one failure and not
  // thousands.
  for (uint32_t i = 0; i < rows->size(); ++i)
    if ((*rows)[i].ID != i + 1) {
      ADD_FAILURE() << "row " << i << " has id " << (*rows)[i].ID;
      break;
    }
}

// A row that does not fit ends the read at once; the rows still coming are read and dropped, so that
// the connection serves its next statement.
TEST_F(DatabaseTest, AReadEndedByARowThatDoesNotFitLeavesItsConnectionReady) {
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  const int64_t before = connectionId(*db, bg_);
  // Row 2 of 20000 yields -1 and ends the read with 19998 rows still to come. Unless these are
  // taken off the connection, the next statement would find them in place of its own answer. An
  // ASSERT in this lambda leaves the lambda, not the test.
  testing_support::RunInFibers({[&] {
    auto rows = db->query<Item>(bg_, "SELECT IF(seq = 2, -1, seq) AS id FROM seq_1_to_20000");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "column \"id\": value -1 does not fit uint32");
    EXPECT_EQ(db->first<int64_t>(bg_, "SELECT 7").value_or(-1), 7);
  }});
  EXPECT_EQ(connectionId(*db, bg_), before);
}

// A read stopped by a row that does not fit drains the rest of its result. A connection lost meanwhile
// is closed, not lent to the next statement, which a write would not survive.
TEST_F(DatabaseTest, AConnectionLostWhileARefusedReadDrainsIsNotLentAgain) {
  // Row 2 is refused at once, and the draining then reaches the pause at row 50000, where the kill
  // arrives. The caller must still get the error of the row, not that of the lost connection.
  constexpr std::string_view kSql =
      "SELECT IF(seq = 2, -1, seq) AS id, IF(seq = 50000, SLEEP(0.5), 0) AS n FROM seq_1_to_100000";
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  std::expected<std::vector<Item>, Error> rows;
  ASSERT_TRUE(readWhileItsConnectionIsKilled(*db, kSql, rows))
      << "the connection was not cut off while the read drained";
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, Error::Kind::kRow);
  // With one connection allowed, this insert would get the dead one if it had gone back to the
  // pool. A write is used because a read may be run again on another connection and would hide
  // that.
  auto write = db->exec(bg_, "INSERT INTO dbtest_items (name) VALUES (?)", "after");
  EXPECT_TRUE(write) << write.error().message;
}

TEST_F(DatabaseTest, WaitingForAConnectionEndsWithTheContext) {
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  CancellableContext holder;
  std::thread busy([&] { (void)db->first<int64_t>(holder.ctx, "SELECT SLEEP(60)"); });
  // Once the holder's statement runs, the only connection is taken.
  const bool held = waitUntilRunning("SELECT SLEEP(60)");
  CancellableContext waiter;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    waiter.cancel();
  });
  // Blocks, as the one connection is in use, until the canceller sets the flag after 100 ms. Two
  // contexts are needed, so that ending the wait does not end the statement that holds the
  // connection.
  auto r = db->first<int64_t>(waiter.ctx, "SELECT 1");
  canceller.join();
  holder.cancel();
  busy.join();
  // The assertions come after both joins. Returning earlier would destroy a std::thread that is
  // still joinable, which ends the whole program.
  ASSERT_TRUE(held);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled());
}

TEST_F(DatabaseTest, NoMoreThanMaxOpenConnections) {
  auto db = open([](auto& cfg) {
    cfg.maxOpenConns = 2;
    cfg.maxIdleConns = 50;  // lowered to the open limit
  });
  ASSERT_TRUE(db);
  std::mutex mu;
  std::set<int64_t> seen;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  // Six threads run three statements each, 18 in all, over two connections. Adding 0 * SLEEP(0.05)
  // holds a connection for 50 ms without changing the id, so the threads have to queue.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto id = db->first<int64_t>(bg_, "SELECT CONNECTION_ID() + 0 * SLEEP(0.05)");
        if (!id) {
          ++failures;
          continue;
        }
        std::lock_guard lock(mu);
        seen.insert(*id);
      }
    });
  for (auto& t : threads) t.join();
  // Waiting for a free connection must not turn into an error. The number of distinct ids shows
  // how many connections were really opened.
  EXPECT_EQ(failures, 0);
  EXPECT_LE(seen.size(), 2u);
}

TEST_F(DatabaseTest, ConnectionsRetireByIdleTimeAndLifetime) {
  // The pause of 1.1 seconds is just longer than a limit of 1, so either limit alone replaces the
  // connection. A limit of 0 means none, so the last case keeps it.
  struct Case {
    int64_t idleTime, lifetime;
    bool replaced;
  } cases[] = {{1, 0, true}, {0, 1, true}, {0, 0, false}};
  for (const auto& c : cases) {
    auto db = open([&](auto& cfg) {
      cfg.maxOpenConns = 1;
      cfg.connMaxIdleTime = c.idleTime;
      cfg.connMaxLifetime = c.lifetime;
    });
    ASSERT_TRUE(db);
    const int64_t first = connectionId(*db, bg_);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(connectionId(*db, bg_) != first, c.replaced) << c.idleTime << " " << c.lifetime;
  }
}

TEST_F(DatabaseTest, EmptyCharsetMeansUtf8mb4) {
  auto db = open([](auto& cfg) { cfg.charset = ""; });
  ASSERT_TRUE(db);
  EXPECT_EQ(db->first<std::string>(bg_, "SELECT @@character_set_client").value(), "utf8mb4");
}

// A loopback port that nothing listens on.
std::string closedPort() {
  // Port 0, left by the zeroed address, makes the kernel pick a free port, and getsockname() reads
  // back which one. The socket is bound but does not listen, and it is closed before the return.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

TEST_F(DatabaseTest, OpenFailuresCarryTheClientMessage) {
  // Each case spoils one setting of a copy of cfg_. A code other than 0 comes from the client
  // library or the server: 2002 no connection, 1045 access denied, 1049 unknown database. The port
  // "http" is no number and is refused without a connection attempt, hence 0.
  struct Case {
    std::function<void(config::DatabaseConfig&)> adjust;
    unsigned code;
    std::string_view says;
  } cases[] = {
      {[](auto& cfg) {
         cfg.host = "127.0.0.1";
         cfg.port = closedPort();
       },
       2002, "Can't connect"},
      {[](auto& cfg) { cfg.password += "-wrong"; }, 1045, "Access denied"},
      {[](auto& cfg) { cfg.name = "no_such_database_here"; }, 1049, "no_such_database_here"},
      {[](auto& cfg) { cfg.port = "http"; }, 0, "invalid port \"http\""},
  };
  for (const auto& c : cases) {
    config::DatabaseConfig cfg = cfg_;
    c.adjust(cfg);
    auto db = New(cfg);
    ASSERT_FALSE(db) << c.says;
    // The fixed prefix says that connecting to the database failed; the cause follows it, and both
    // have to be present.
    EXPECT_TRUE(db.error().message.starts_with("连接数据库失败: ")) << db.error().message;
    EXPECT_NE(db.error().message.find(c.says), std::string::npos) << db.error().message;
    EXPECT_EQ(db.error().code, c.code) << db.error().message;
  }
}

TEST_F(DatabaseTest, CloseWaitsForRunningStatementsThenRefusesNewOnes) {
  auto db = open();
  ASSERT_TRUE(db);
  std::expected<int64_t, Error> slept = 0;
  // The statement cannot end before its sleep does, so a close that returns earlier did not wait. (The
  // statement's caller may still be on its way out when the close returns: the connection is back first.)
  const auto before = std::chrono::steady_clock::now();
  std::thread running([&] { slept = db->first<int64_t>(bg_, "SELECT SLEEP(0.3)"); });
  const bool started = waitUntilRunning("SELECT SLEEP(0.3)");
  EXPECT_TRUE(Close(db));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
  // The statement's result is written by the other thread, so it is read after the join. SLEEP
  // returns 0 when it ran to its end, which shows that closing did not interrupt it.
  running.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(slept.value_or(-1), 0);
  auto after = db->first<int64_t>(bg_, "SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Error::Kind::kClosed);
  // Closing a null handle succeeds, so a caller need not check whether one was ever opened.
  EXPECT_TRUE(Close(nullptr));
}

TEST_F(DatabaseTest, CloseStopsWaitingForRunningStatementsAtItsDeadline) {
  auto db = open();
  ASSERT_TRUE(db);
  CancellableContext request;
  std::atomic<bool> finished = false;
  std::thread running([&] {
    (void)db->first<int64_t>(request.ctx, "SELECT SLEEP(30)");
    finished = true;
  });
  const bool started = waitUntilRunning("SELECT SLEEP(30)");
  // The deadline is 100 ms away while the statement sleeps for 30 seconds, so the close has to
  // give up and report the one connection still out.
  auto closed = Close(db, std::chrono::steady_clock::now() + 100ms);
  // Taken before the cancellation, which makes the statement end and sets finished. Read later, it
  // could no longer show that the close returned while the statement was running.
  const bool finishedBeforeClose = finished;
  request.cancel();  // ends the statement, which would otherwise hold the test for its whole length
  running.join();
  ASSERT_TRUE(started);
  EXPECT_FALSE(finishedBeforeClose);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "1 connections still in use at the deadline");
  // Giving up on the wait does not reopen the handle: new statements are refused as after a
  // complete close.
  auto after = db->first<int64_t>(bg_, "SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Error::Kind::kClosed);
}

TEST_F(DatabaseTest, SqlLogShowsStatementsWithTheirValues) {
  auto db = open([](auto& cfg) { cfg.logLevel = "info"; });
  ASSERT_TRUE(db);
  testing::internal::CaptureStdout();
  // The number of the next source line, which the log must name as the call site. The call has to
  // stay directly below, or the expected location is wrong.
  const int line = __LINE__ + 1;
  auto missing = db->first<Item>(bg_, "SELECT * FROM dbtest_items WHERE name = ? AND id IN ?", "it's",
                                 std::vector<int>{1, 2});
  (void)db->count(bg_, "SELECT count(*) FROM dbtest_items");
  output::LogSink::stdoutSink().flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(missing.error().notFound());
  EXPECT_NE(out.find("tests/integration/database_test.cpp:" + std::to_string(line) + " record not found\n"),
            std::string::npos)
      << out;
  // The logged text has the values filled in: the quote in it's is escaped and the list is written
  // out. A read that finds nothing is logged with 0 rows.
  EXPECT_NE(out.find("[rows:0] SELECT * FROM dbtest_items WHERE name = 'it\\'s' AND id IN (1, 2)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[rows:1] SELECT count(*) FROM dbtest_items\n"), std::string::npos) << out;
}

TEST_F(DatabaseTest, ReadYourWritesMakesOnlyMarkedStatementsWaitAndOnlyWhenOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    // The info level is what makes the statements show up in the output, and the test reads from
    // there whether the prefix was added.
    auto db = open([on](auto& cfg) {
      cfg.logLevel = "info";
      cfg.readYourWrites = on;
    });
    ASSERT_TRUE(db);
    testing::internal::CaptureStdout();
    // As in the test above, the marked call must stay on the very next line.
    const int line = __LINE__ + 1;
    auto marked = db->count(bg_, ReadYourWrites("SELECT count(*) FROM dbtest_items WHERE n = ?"), 1);
    auto plain = db->count(bg_, "SELECT count(*) FROM dbtest_items WHERE n = ?", 2);
    output::LogSink::stdoutSink().flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(marked) << marked.error().message;
    EXPECT_TRUE(plain) << plain.error().message;
    const std::string wait = "SET STATEMENT wsrep_sync_wait = 7 FOR ";
    // The marked statement binds 1 and the plain one 2, so their log lines can be told apart. The
    // prefix must be found before the first exactly when the option is on, and before the second
    // in neither round. SET STATEMENT ... FOR applies the setting to that one statement.
    EXPECT_EQ(out.find(wait + "SELECT count(*) FROM dbtest_items WHERE n = 1\n") != std::string::npos, on)
        << out;
    EXPECT_EQ(out.find(wait + "SELECT count(*) FROM dbtest_items WHERE n = 2"), std::string::npos) << out;
    EXPECT_NE(out.find("database_test.cpp:" + std::to_string(line)), std::string::npos)
        << "the marked statement keeps its call site\n"
        << out;
  }
}

TEST_F(DatabaseTest, PoolMetricsFollowTheLoansAndTimeOnlyTheWaits) {
  metrics::Registry registry;  // outlives the pool
  Nodes nodes(ConnectParams{"", 0, cfg_.user, cfg_.password, cfg_.name, ""},
              {Endpoint{cfg_.host, static_cast<unsigned>(std::stoul(cfg_.port))}}, 5s);
  Pool pool(nodes, PoolLimits{.maxOpen = 2, .maxIdle = 2});
  pool.attachMetrics(registry);
  using Figures = std::array<double, 4>;  // open, idle, in use, waits
  // Scrapes once and takes the four values from the same text. A figure that is missing reads as
  // -1, which equals none of the expected numbers.
  auto figures = [&] {
    const std::string text = registry.scrape();
    auto value = [&](std::string_view name) { return sampleValue(text, name).value_or(-1); };
    return Figures{value("catalogue_db_pool_open_connections"), value("catalogue_db_pool_idle_connections"),
                   value("catalogue_db_pool_in_use_connections"),
                   value("catalogue_db_pool_wait_seconds_count")};
  };
  // Attaching the metrics opens nothing: the first connection is made when one is asked for.
  EXPECT_EQ(figures(), (Figures{0, 0, 0, 0}));
  {
    auto first = pool.acquire(nullptr);
    auto second = pool.acquire(nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(figures(), (Figures{2, 0, 2, 0})) << "connections found at once are no wait";

    // Both connections stay lent until the waiter gives up.
    CancellableContext waiter;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      waiter.cancel();
    });
    // Both allowed connections are out, so this call has to wait and comes back without one once
    // cancelled after 100 ms. It still counts as one wait, with its time added to the sum.
    auto third = pool.acquire(waiter.flag.get());
    canceller.join();
    EXPECT_FALSE(third);
    EXPECT_EQ(figures(), (Figures{2, 0, 2, 1}));
    EXPECT_GT(sampleValue(registry.scrape(), "catalogue_db_pool_wait_seconds_sum").value_or(0), 0);
  }
  // The two leases ended with the block above: both connections are idle and still open. Taking
  // one again, below, moves it from idle to in use and adds no wait.
  EXPECT_EQ(figures(), (Figures{2, 2, 0, 1}));
  auto again = pool.acquire(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(figures(), (Figures{2, 1, 1, 1}));
}

// A connection given back is kept for its thread's slot, but never out of reach: a caller of another
// thread takes it rather than open past the limit or wait, and while one waits, connections given back
// go to it.
TEST_F(DatabaseTest, ConnectionsKeptForOneThreadServeTheOthersToo) {
  Nodes nodes(ConnectParams{"", 0, cfg_.user, cfg_.password, cfg_.name, ""},
              {Endpoint{cfg_.host, static_cast<unsigned>(std::stoul(cfg_.port))}}, 5s);
  Pool pool(nodes, PoolLimits{.maxOpen = 1, .maxIdle = 1});
  auto connectionOf = [](Pool::Lease& lease) { return lease->threadId(); };
  // Fails instead of hanging: a caller that should not wait gives up after this.
  auto acquireWithin = [&pool](std::chrono::milliseconds limit) {
    CancellableContext waiter;
    std::thread giveUp([&] {
      std::this_thread::sleep_for(limit);
      waiter.cancel();
    });
    auto lease = pool.acquire(waiter.flag.get());
    giveUp.join();
    return lease;
  };

  unsigned long first = 0;
  std::thread([&] {
    auto lease = pool.acquire(nullptr);
    ASSERT_TRUE(lease);
    first = connectionOf(*lease);
  }).join();  // given back on that thread: kept for its slot
  {
    auto taken = acquireWithin(1s);
    ASSERT_TRUE(taken) << "the only connection, kept for another thread, was not taken";
    EXPECT_EQ(connectionOf(*taken), first);

    // Held here; another thread waits for it with no cancellation to look at, and gets it when it is
    // given back (were it kept for this thread, the waiter would sleep on; closing the pool frees it).
    std::atomic<bool> got{false};
    // The lease is a temporary, so the connection goes back as soon as it has been turned into a
    // bool. Just the fact that it was obtained is kept.
    std::thread other([&] { got = static_cast<bool>(pool.acquire(nullptr)); });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(got);
    // Moving the lease into an optional lets reset() give the connection back at this point, while
    // the thread waits, instead of at the end of the block.
    std::optional<Pool::Lease> release(std::move(*taken));
    release.reset();
    for (int i = 0; i < 100 && !got; ++i) std::this_thread::sleep_for(10ms);
    const bool handedOver = got;
    // After a second without a handover the pool is closed, which frees the waiter, so that the
    // join returns and the test fails rather than hangs. The outcome is noted beforehand, as the
    // released thread writes to got once more.
    if (!handedOver) (void)pool.close(Connection::Clock::now());
    other.join();
    got = handedOver;
    EXPECT_TRUE(got) << "a connection given back while another thread waited was kept from it";
  }
}

TEST_F(DatabaseTest, StatementsAreTimedAndTheirFailuresCountedByKind) {
  metrics::Registry registry;  // outlives the handle
  auto db = open();
  ASSERT_TRUE(db);
  db->attachMetrics(registry);
  auto inserted = db->exec(bg_, "INSERT INTO dbtest_items (name) VALUES (?)", "kept");
  ASSERT_TRUE(inserted);
  const uint64_t id = inserted->lastInsertId;
  ASSERT_TRUE(db->exec(bg_, "UPDATE dbtest_items SET n = 2 WHERE id = ?", id));
  // The leading blanks here and the lower case two statements on are deliberate inputs: both must
  // still be counted as select.
  ASSERT_TRUE(db->query<Item>(bg_, "  SELECT * FROM dbtest_items"));
  EXPECT_TRUE(db->first<Item>(bg_, "SELECT * FROM dbtest_items WHERE id = 0").error().notFound());
  EXPECT_FALSE(db->query<Item>(bg_, "select no_such_column FROM dbtest_items"));
  EXPECT_FALSE(db->exec(bg_, "INSERT INTO dbtest_items (id) VALUES (?)", id)) << "a duplicate key";
  ASSERT_TRUE(db->exec(bg_, "DELETE FROM dbtest_items WHERE id = ?", id));
  ASSERT_TRUE(db->exec(bg_, "SET @unused = 1"));
  CancellableContext cancelled;
  cancelled.cancel();
  // A statement refused for its cancelled context appears in no figure: select stays at 3 below.
  EXPECT_TRUE(db->first<int64_t>(cancelled.ctx, "SELECT 1").error().cancelled());

  struct Case {
    std::string kind;
    double statements, errors;
  };
  // The tally for db; the table was prepared through db_, which is not measured. select: the
  // query, the read that found nothing and the unknown column, of which the last is an error.
  // insert: the kept row and the duplicate key. SET falls under other. Not finding a row is a
  // statement but no error.
  const Case cases[] = {
      {"select", 3, 1}, {"insert", 2, 1}, {"update", 1, 0}, {"delete", 1, 0}, {"other", 1, 0},
  };
  const std::string text = registry.scrape();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string labels = "{kind=\"" + c.kind + "\"}";
    EXPECT_EQ(sampleValue(text, "catalogue_db_statement_duration_seconds_count" + labels), c.statements);
    EXPECT_EQ(sampleValue(text, "catalogue_db_statement_errors_total" + labels), c.errors);
  }
  EXPECT_EQ(sampleValue(text, "catalogue_db_pool_open_connections"), 1) << "the handle measures its pool too";
}

// Statements in fibers of one loop, as a server's I/O thread runs them: while one waits for the server,
// the loop runs the others.
TEST_F(DatabaseTest, FibersOfOneLoopRunTheirStatementsSideBySide) {
  // Two connections, so that the quick statement need not wait for the slow one's and the order
  // depends on the loop alone.
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 2; });
  ASSERT_TRUE(db);
  bool quickDone = false;
  bool quickEndedFirst = false;
  testing_support::RunInFibers({
      [&] {
        EXPECT_EQ(db->first<int64_t>(bg_, "SELECT SLEEP(0.3)").value_or(-1), 0);
        // Records whether the quick fiber was done by the time the slow one woke. A statement that
        // blocked the loop would finish first and store false.
        quickEndedFirst = quickDone;
      },
      [&] {
        EXPECT_EQ(db->first<int64_t>(bg_, "SELECT 7").value_or(-1), 7);  // on a connection it opens
        quickDone = true;
      },
  });
  EXPECT_TRUE(quickEndedFirst);
}

TEST_F(DatabaseTest, AFiberWaitingForTheOnlyConnectionLetsItsLoopGoOn) {
  auto db = open([](auto& cfg) { cfg.maxOpenConns = 1; });
  ASSERT_TRUE(db);
  // The first fiber holds the one connection for 0.2 seconds and the second waits for it, which
  // gives the order 1, 2. If that wait blocked the loop, the first fiber could not go on to give
  // its connection back.
  std::vector<int64_t> ended;
  testing_support::RunInFibers({
      [&] {
        EXPECT_EQ(db->first<int64_t>(bg_, "SELECT SLEEP(0.2)").value_or(-1), 0);
        ended.push_back(1);
      },
      [&] {
        EXPECT_EQ(db->first<int64_t>(bg_, "SELECT 2").value_or(-1), 2);
        ended.push_back(2);
      },
  });
  EXPECT_EQ(ended, (std::vector<int64_t>{1, 2}));
}

TEST_F(DatabaseTest, AStatementInAFiberStopsWhenItsRequestIsCancelled) {
  auto db = open();
  ASSERT_TRUE(db);
  CancellableContext request;
  std::expected<int64_t, Error> slept = 0;
  // Cancels once the server is seen running the statement, so the stop happens in mid-run and not
  // before the start. If it is never seen, nothing is cancelled, the sleep ends by itself and the
  // assertion on slept fails.
  std::thread canceller([&] {
    if (waitUntilRunning("SELECT SLEEP(30)")) request.cancel();
  });
  testing_support::RunInFibers({[&] { slept = db->first<int64_t>(request.ctx, "SELECT SLEEP(30)"); }});
  canceller.join();
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().kind, Error::Kind::kCancelled);
  EXPECT_EQ(db->first<int64_t>(bg_, "SELECT 1").value_or(-1), 1);  // its connection serves on
}

}  // namespace
}  // namespace database
