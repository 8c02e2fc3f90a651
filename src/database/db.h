#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "database/args.h"
#include "database/error.h"
#include "database/row.h"
#include "pkg/call/context.h"

namespace metrics {
class Registry;
}

namespace database {

/// SQL text with "?" placeholders, and the place in the program that runs it (for the SQL log).
/// Built implicitly from a string at the call site; it views the text, so pass it straight on.
struct Sql {
  template <std::convertible_to<std::string_view> S>
  Sql(const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
  bool readYourWrites = false;  ///< see ReadYourWrites
};

/// Marks a statement on a user's own rows (account, tokens, favorites, history). With
/// `database.read_your_writes` on, it first waits until its server has applied every write the cluster
/// committed before it, so that what a user just wrote through one server shows at once through any
/// other. Catalogue reads go without: they are not written through the API.
inline Sql ReadYourWrites(Sql sql) {
  sql.readYourWrites = true;
  return sql;
}

struct ExecResult {
  uint64_t rowsAffected = 0;  ///< rows the server reports as changed (not merely matched)
  uint64_t lastInsertId = 0;
};

/// The database handle: a connection pool and the statements run through it. Safe for use by any
/// number of threads. Every call takes the request's context first: a cancelled context stops the
/// call before its statement runs, and stops a running statement on the server.
///
/// A read that fails because its connection broke or its server went away runs once more on another
/// connection (to another server, when there are several): it changes nothing, so running it twice is
/// safe. A write is never repeated here; callers repeat the ones that are idempotent.
///
/// Arguments bind to the "?" placeholders in order: integers, strings, and vectors of those, which
/// expand to a parenthesised list (for `IN ?`). Values are escaped by the client library for the
/// connection's character set, never spliced in as SQL.
class Db {
  struct Passkey {};
  struct State;

 public:
  Db(Passkey, std::unique_ptr<State> state);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// All rows, mapped by column name into T (a record with Columns()), or the first column into
  /// an integer or std::string.
  template <class T, class... A>
  std::expected<std::vector<T>, Error> query(const call::Context& ctx, Sql sql, const A&... args) {
    std::vector<T> rows;
    if (auto r = read<T>(ctx, sql, Args(args...), rows, SIZE_MAX, false); !r)
      return std::unexpected(r.error());
    return rows;
  }

  /// The first row, or ErrNotFound when there is none. The SQL should limit itself to one row.
  template <class T, class... A>
  std::expected<T, Error> first(const call::Context& ctx, Sql sql, const A&... args) {
    std::vector<T> rows;
    if (auto r = read<T>(ctx, sql, Args(args...), rows, 1, true); !r) return std::unexpected(r.error());
    return std::move(rows.front());
  }

  /// The single number a "SELECT count(*) ..." returns.
  template <class... A>
  std::expected<int64_t, Error> count(const call::Context& ctx, Sql sql, const A&... args) {
    std::vector<int64_t> rows;
    if (auto r = read<int64_t>(ctx, sql, Args(args...), rows, 1, false); !r)
      return std::unexpected(r.error());
    return rows.empty() ? 0 : rows.front();
  }

  /// A statement without rows (INSERT, UPDATE, DELETE).
  template <class... A>
  std::expected<ExecResult, Error> exec(const call::Context& ctx, Sql sql, const A&... args) {
    return run(ctx, sql, Args(args...), nullptr, false);
  }

  /// Pings the server on a connection kept for this alone, so that the answer never waits for a pooled
  /// connection; an error when there is no answer within `limit`.
  std::expected<void, Error> probe(std::chrono::milliseconds limit);

  /// Ends the handle: refuses new statements, closes idle connections, waits for running ones until
  /// the deadline.
  std::expected<void, Error> close(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  /// Measures the pool and the statements into `registry`. Call before the handle is shared;
  /// `registry` must outlive the handle.
  void attachMetrics(metrics::Registry& registry);

 private:
  friend std::expected<std::shared_ptr<Db>, Error> New(const config::DatabaseConfig& cfg);

  template <class T>
  std::expected<ExecResult, Error> read(const call::Context& ctx, const Sql& sql, const Args& args,
                                        std::vector<T>& rows, size_t limit, bool lookup) {
    if constexpr (Record<T>) {
      RecordReader<T> reader(rows, limit);
      return run(ctx, sql, args, &reader, lookup);
    } else {
      static_assert(Scalar<T>, "rows read into a record with Columns(), an integer or std::string");
      ScalarReader<T> reader(rows, limit);
      return run(ctx, sql, args, &reader, lookup);
    }
  }

  /// Runs one statement. With `lookup`, an empty result is ErrNotFound.
  std::expected<ExecResult, Error> run(const call::Context& ctx, const Sql& sql, const Args& args,
                                       RowReader* reader, bool lookup);
  std::expected<ExecResult, Error> runOnce(const call::Context& ctx, const Sql& sql, const Args& args,
                                           RowReader* reader, bool lookup);
  std::expected<void, Error> ping();

  std::unique_ptr<State> state_;
};

/// Opens the handle: connects once (to the first server of `cfg.hosts` that answers, or to
/// `cfg.host`:`cfg.port`), applies the pool limits of `cfg` and pings the server.
/// Errors: "连接数据库失败: ...", "数据库 Ping 失败: ..." with the client's or server's message.
std::expected<std::shared_ptr<Db>, Error> New(const config::DatabaseConfig& cfg);

/// Closes the handle (see Db::close); no handle is fine.
std::expected<void, Error> Close(
    const std::shared_ptr<Db>& db,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace database
