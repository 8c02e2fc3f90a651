/*
 * Parses server addresses and opens connections to the first server in the list that answers and
 * is ready. Threads share one atomic deadline per server: a failed attempt sets it, a successful
 * open() clears it, and down() and preferred() read it without a lock. The endpoint list must hold
 * at least one entry, and node arguments are unchecked indexes into it.
 */
#include "database/nodes.h"

#include <fmt/format.h>
#include <mysql.h>

#include <charconv>

namespace database {
namespace {

Error invalid(std::string_view text) {
  return Error{Error::Kind::kConnection, 0, fmt::format("invalid database address \"{}\"", text)};
}

// A cluster node serves statements only once it is synced with the others (state 4); a server
// without clustering has no such status and is always ready.
std::expected<void, Error> ready(Connection& conn, const Endpoint& at) {
  auto res = conn.query("SHOW GLOBAL STATUS LIKE 'wsrep_local_state'");
  if (!res) return std::unexpected(std::move(res.error()));
  if (!*res) return {};
  MYSQL_ROW row = res->next();
  // A null row means either no rows or a failed read; only the error number tells them apart.
  if (!row && mysql_errno(conn.handle()) != 0) return std::unexpected(LastError(conn.handle()));
  if (!row || !row[1] || std::string_view(row[1]) == "4") return {};
  return std::unexpected(Error{
      Error::Kind::kConnection, 0,
      fmt::format("{}:{} is not synced with its cluster (wsrep_local_state {})", at.host, at.port, row[1])});
}

}  // namespace

std::optional<unsigned> ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so the end check is what rejects "3306x"; 65536
  // parses and fails the range check.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
  return port;
}

std::expected<Endpoint, Error> ParseEndpoint(std::string_view text, unsigned defaultPort) {
  Endpoint out;
  // A null data pointer means no port was given. "db" leaves it null and gets the default, while
  // "db:" makes it empty but not null, which ParsePort refuses.
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid(text));
    out.host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::unexpected(invalid(text));
    if (!rest.empty()) port = rest.substr(1);
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    out.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else {
    out.host = text;
  }
  // An IPv6 address needs brackets, as its last group would pass for a port: "::1" splits into
  // host ":" and port "1", and the colon left in the host rejects it.
  if (out.host.empty() || (out.host.find(':') != std::string::npos && !text.starts_with('[')))
    return std::unexpected(invalid(text));
  out.port = defaultPort;
  if (!port.data()) return out;
  auto parsed = ParsePort(port);
  if (!parsed) return std::unexpected(invalid(text));
  out.port = *parsed;
  return out;
}

Nodes::Nodes(ConnectParams params, std::vector<Endpoint> endpoints, Clock::duration retryAfter)
    : params_(std::move(params)),
      endpoints_(std::move(endpoints)),
      retryAfter_(retryAfter),
      downUntil_(new std::atomic<Clock::rep>[endpoints_.size()]) {
  for (size_t i = 0; i < endpoints_.size(); ++i) downUntil_[i].store(0);
}

std::expected<std::unique_ptr<Connection>, Error> Nodes::connect(size_t node, unsigned timeoutSeconds) const {
  ConnectParams params = params_;
  params.host = endpoints_[node].host;
  params.port = endpoints_[node].port;
  if (timeoutSeconds > 0) params.timeoutSeconds = timeoutSeconds;
  auto conn = Connection::Open(params);
  // Records which server this is, so that a holder of the connection can pass it to markDown() or
  // down().
  if (conn) (*conn)->node = node;
  return conn;
}

std::expected<std::unique_ptr<Connection>, Error> Nodes::openAt(size_t node) const {
  return connect(node, 0);
}

std::expected<std::unique_ptr<Connection>, Error> Nodes::open(unsigned timeoutSeconds) {
  // A lone server gets neither the readiness query nor a down mark.
  if (!several()) return connect(0, timeoutSeconds);
  Error last;
  std::vector<size_t> skipped;
  auto attempt = [&](size_t i) -> std::expected<std::unique_ptr<Connection>, Error> {
    auto conn = connect(i, timeoutSeconds);
    if (conn) {
      auto ok = ready(**conn, endpoints_[i]);
      if (ok) {
        downUntil_[i].store(0, std::memory_order_relaxed);
        return conn;
      }
      last = std::move(ok.error());
    } else {
      last = std::move(conn.error());
    }
    markDown(i);
    // Only a placeholder: the real reason is in `last`, which open() returns once every server has
    // failed.
    return std::unexpected(Error{});
  };
  // In order of preference, the servers up and those due for another try; one caller at a time tries
  // a server marked down, so that a dead one costs one attempt per period, not one per request.
  for (size_t i = 0; i < endpoints_.size(); ++i) {
    Clock::rep until = downUntil_[i].load(std::memory_order_relaxed);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    // The exchange moves the deadline on, so one thread wins the retry. With a deadline of 100, a
    // period of 50 and now at 120, the winner stores 170; a thread that also read 100 fails the
    // exchange, and later ones see 170 and skip.
    const bool claimed = until == 0 || (now >= until && downUntil_[i].compare_exchange_strong(
                                                            until, now + retryAfter_.count()));
    if (!claimed) {
      skipped.push_back(i);
      continue;
    }
    if (auto conn = attempt(i)) return conn;
  }
  // Every other server failed: one marked down may be back all the same.
  for (const size_t i : skipped)
    if (auto conn = attempt(i)) return conn;
  return std::unexpected(std::move(last));
}

void Nodes::markDown(size_t node) {
  if (!several()) return;
  // Relaxed order is enough, as the deadline stands alone and publishes no other data.
  downUntil_[node].store((Clock::now() + retryAfter_).time_since_epoch().count(), std::memory_order_relaxed);
}

bool Nodes::down(size_t node) const {
  const Clock::rep until = downUntil_[node].load(std::memory_order_relaxed);
  // An expired deadline stays non-zero until an open() succeeds, so the server is no longer down
  // here, yet open() still lets only one caller claim the retry.
  return until != 0 && Clock::now().time_since_epoch().count() < until;
}

size_t Nodes::preferred() const {
  for (size_t i = 0; i < endpoints_.size(); ++i)
    if (!down(i)) return i;
  return kNone;
}

}  // namespace database
