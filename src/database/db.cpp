#include "database/db.h"

#include <mysql.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "database/canceller.h"
#include "database/connection.h"
#include "database/expand.h"
#include "database/log.h"
#include "database/nodes.h"
#include "database/pool.h"
#include "database/probe.h"
#include "database/statement_kind.h"
#include "pkg/metrics/registry.h"

namespace database {

// How long new connections avoid a server that failed. Long enough that a dead server costs a failed
// connection attempt only this often; short enough that the pool returns soon to a server back up.
constexpr auto kNodeRetry = std::chrono::seconds(5);

// Runs a statement only once its server has applied every write committed in the cluster before it
// (reads, updates and deletes, inserts: 1 + 2 + 4). Per statement, so that the connection keeps no state.
constexpr std::string_view kSyncWait = "SET STATEMENT wsrep_sync_wait = 7 FOR ";

// Bytes of values a statement's text usually grows by when they are put in.
constexpr size_t kExpandRoom = 128;

// Resolved once, so that a statement only indexes by its kind.
struct StatementMetrics {
  std::array<metrics::CellHistogram*, kStatementKinds> seconds{};
  std::array<prometheus::Counter*, kStatementKinds> errors{};
};

struct Db::State {
  State(LogLevel level, ConnectParams params, std::vector<Endpoint> endpoints, PoolLimits limits,
        bool readYourWrites)
      : logger(level),
        nodes(std::move(params), std::move(endpoints), kNodeRetry),
        canceller(nodes),
        pool(nodes, limits),
        probe(nodes),
        readYourWrites(readYourWrites) {}

  SqlLogger logger;
  Nodes nodes;
  Canceller canceller;
  Pool pool;
  Probe probe;
  const bool readYourWrites;
  std::optional<StatementMetrics> metrics;  ///< none: metrics are off
};

namespace {

Error cancelledError() { return Error{Error::Kind::kCancelled, 0, std::string(kCancelledText)}; }

// Appends `text` as a string literal escaped by the client library for the connection's charset.
void quoteFor(MYSQL* mysql, std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + 2 * text.size() + 2);
  out[at] = '\'';
  const unsigned long n = mysql_real_escape_string(mysql, out.data() + at + 1, text.data(), text.size());
  out[at + 1 + n] = '\'';
  out.resize(at + n + 2);
}

// Columns of a result read without allocating; wider results take the heap.
constexpr unsigned kStackColumns = 32;

// Sends one statement and reads its whole result, counting the rows read or affected.
std::expected<ExecResult, Error> perform(Connection& conn, std::string_view sql, RowReader* reader,
                                         std::optional<uint64_t>& rows) {
  auto result = conn.query(sql);
  if (!result) return std::unexpected(std::move(result.error()));
  MYSQL* mysql = conn.handle();
  if (!*result) {
    rows = mysql_affected_rows(mysql);
    return ExecResult{*rows, mysql_insert_id(mysql)};
  }
  MYSQL_RES* res = result->handle();
  const unsigned n = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  // The names and a row's cells live on the stack for the usual widths.
  std::array<std::string_view, kStackColumns> nameRoom;
  std::array<Cell, kStackColumns> cellRoom;
  std::vector<std::string_view> nameHeap;
  std::vector<Cell> cellHeap;
  if (n > kStackColumns) {
    nameHeap.resize(n);
    cellHeap.resize(n);
  }
  const std::span<std::string_view> names =
      n > kStackColumns ? std::span(nameHeap) : std::span(nameRoom).first(n);
  const std::span<Cell> cells = n > kStackColumns ? std::span(cellHeap) : std::span(cellRoom).first(n);
  for (unsigned i = 0; i < n; ++i) names[i] = std::string_view(fields[i].name, fields[i].name_length);
  if (reader) reader->columns(names);
  uint64_t count = 0;
  while (MYSQL_ROW row = result->next()) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < n; ++i)
      cells[i] = row[i] ? Cell(std::string_view(row[i], lengths[i])) : std::nullopt;
    if (reader)
      if (auto ok = reader->row(cells); !ok) return std::unexpected(Error{Error::Kind::kRow, 0, ok.error()});
    ++count;
  }
  if (mysql_errno(mysql) != 0) return std::unexpected(LastError(mysql));
  rows = count;
  return ExecResult{count, 0};
}

std::unexpected<Error> wrap(std::string_view prefix, Error err) {
  err.message.insert(0, prefix);
  return std::unexpected(std::move(err));
}

// A statement that reached its connection is timed; one that failed counts as an error, except for a
// lookup that found nothing and a statement its request cancelled, which the caller asked for.
void measure(const StatementMetrics& metrics, std::string_view sql,
             std::optional<std::chrono::steady_clock::duration> onConnection,
             const std::expected<ExecResult, Error>& result) {
  const auto kind = static_cast<size_t>(statementKind(sql));
  if (onConnection) metrics.seconds[kind]->observe(std::chrono::duration<double>(*onConnection).count());
  if (!result && !result.error().notFound() && !result.error().cancelled()) metrics.errors[kind]->Increment();
}

}  // namespace

Db::Db(Passkey, std::unique_ptr<State> state) : state_(std::move(state)) {}

Db::~Db() { (void)close(); }

std::expected<void, Error> Db::close(std::chrono::steady_clock::time_point deadline) {
  return state_->pool.close(deadline);
}

void Db::attachMetrics(metrics::Registry& registry) {
  state_->pool.attachMetrics(registry);
  auto& seconds = registry.histogram("catalogue_db_statement_duration_seconds",
                                     "Time statements spent on their connection (sent, run, result read), by "
                                     "first keyword");
  auto& errors =
      registry.counter("catalogue_db_statement_errors_total",
                       "Statements that failed, by first keyword (not counting lookups that found no "
                       "row or statements stopped by their request's cancellation)");
  StatementMetrics& m = state_->metrics.emplace();
  for (size_t k = 0; k < kStatementKinds; ++k) {
    const prometheus::Labels labels{{"kind", std::string(kindName(static_cast<StatementKind>(k)))}};
    m.seconds[k] = &registry.cellHistogram(seconds, labels, metrics::durationBuckets());
    m.errors[k] = &errors.Add(labels);
  }
}

std::expected<ExecResult, Error> Db::run(const call::Context& ctx, const Sql& sql, const Args& args,
                                         RowReader* reader, bool lookup) {
  auto result = runOnce(ctx, sql, args, reader, lookup);
  if (!result && result.error().connectionFailed() && statementKind(sql.text) == StatementKind::kSelect &&
      !ctx.cancelled()) {
    // Rows reach the reader as they arrive: those of the failed read go before it starts again.
    if (reader) reader->restart();
    result = runOnce(ctx, sql, args, reader, lookup);
  }
  return result;
}

std::expected<ExecResult, Error> Db::runOnce(const call::Context& ctx, const Sql& sql, const Args& args,
                                             RowReader* reader, bool lookup) {
  EnsureClientThread();
  const auto at = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  const StatementMetrics* metered = state_->metrics ? &*state_->metrics : nullptr;
  std::string wire;
  std::optional<uint64_t> rows;
  std::optional<std::chrono::steady_clock::duration> onConnection;

  auto result = [&]() -> std::expected<ExecResult, Error> {
    if (ctx.cancelled()) return std::unexpected(cancelledError());
    const std::shared_ptr<std::atomic<bool>> flag = ctx.cancelFlag();
    auto lease = state_->pool.acquire(flag.get());
    if (!lease) return std::unexpected(std::move(lease.error()));
    Connection& conn = **lease;
    MYSQL* mysql = conn.handle();
    auto quote = [mysql](std::string& out, std::string_view text) { quoteFor(mysql, out, text); };
    // Room for the statement and typical values at once, instead of doubling up to it.
    wire.reserve(kSyncWait.size() + sql.text.size() + kExpandRoom);
    if (sql.readYourWrites && state_->readYourWrites) wire = kSyncWait;
    if (auto ok = Expand(sql.text, args, quote, wire); !ok) {
      wire.clear();
      return std::unexpected(Error{Error::Kind::kRow, 0, ok.error()});
    }
    std::optional<Canceller::Watch> watch;
    if (flag) watch.emplace(state_->canceller, flag, conn);
    const auto sent = metered ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    auto outcome = perform(conn, wire, reader, rows);
    const bool killed = watch && watch->end();
    if (metered) onConnection = std::chrono::steady_clock::now() - sent;
    if (!outcome) {
      // A read its reader refused drained the rest of its result, which may have met a broken connection.
      const Error failure = outcome.error().connectionFailed() ? outcome.error() : LastError(mysql);
      if (failure.connectionFailed()) {
        lease->markBroken();
        if (failure.serverUnavailable()) state_->nodes.markDown(conn.node);
      }
    }
    if (killed) return std::unexpected(cancelledError());
    if (outcome && lookup && rows == 0u) return std::unexpected(ErrNotFound());
    return outcome;
  }();

  if (metered) measure(*metered, sql.text, onConnection, result);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (state_->logger.wants(!result, elapsed)) {
    if (wire.empty() && !Expand(sql.text, args, QuoteForLog, wire)) wire = sql.text;
    state_->logger.write(
        LogEntry{sql.where, at, elapsed, rows, result ? std::string_view() : result.error().message, wire});
  }
  return result;
}

std::expected<void, Error> Db::ping() {
  auto lease = state_->pool.acquire(nullptr);
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto pinged = (*lease)->ping();
  if (!pinged && pinged.error().connectionFailed()) lease->markBroken();
  return pinged;
}

std::expected<void, Error> Db::probe(std::chrono::milliseconds limit) { return state_->probe.ping(limit); }

std::expected<std::shared_ptr<Db>, Error> New(const config::DatabaseConfig& cfg) {
  constexpr std::string_view kConnectFailed = "连接数据库失败: ";
  EnsureClientThread();
  const auto port = ParsePort(cfg.port);
  if (!port)
    return wrap(kConnectFailed, Error{Error::Kind::kConnection, 0, "invalid port \"" + cfg.port + "\""});
  std::vector<Endpoint> endpoints;
  for (const std::string& text : cfg.hosts) {
    auto endpoint = ParseEndpoint(text, *port);
    if (!endpoint) return wrap(kConnectFailed, std::move(endpoint.error()));
    endpoints.push_back(std::move(*endpoint));
  }
  if (endpoints.empty()) endpoints.push_back(Endpoint{cfg.host, *port});
  const ConnectParams params{"", 0, cfg.user, cfg.password, cfg.name, cfg.charset};

  PoolLimits limits;
  limits.maxOpen = static_cast<size_t>(std::max<int64_t>(cfg.maxOpenConns, 1));
  limits.maxIdle = std::min(static_cast<size_t>(std::max<int64_t>(cfg.maxIdleConns, 0)), limits.maxOpen);
  limits.maxLifetime = std::chrono::seconds(std::max<int64_t>(cfg.connMaxLifetime, 0));
  if (cfg.connMaxIdleTime > 0) limits.maxIdleTime = std::chrono::seconds(cfg.connMaxIdleTime);

  auto state = std::make_unique<Db::State>(ParseLogLevel(cfg.logLevel), params, std::move(endpoints), limits,
                                           cfg.readYourWrites);
  auto first = state->nodes.open();
  if (!first) return wrap(kConnectFailed, std::move(first.error()));
  state->pool.put(std::move(*first));
  auto db = std::make_shared<Db>(Db::Passkey{}, std::move(state));
  if (auto ok = db->ping(); !ok) return wrap("数据库 Ping 失败: ", std::move(ok.error()));
  return db;
}

std::expected<void, Error> Close(const std::shared_ptr<Db>& db,
                                 std::chrono::steady_clock::time_point deadline) {
  if (!db) return {};
  return db->close(deadline);
}

}  // namespace database
