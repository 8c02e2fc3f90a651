/*
 * Talks to the server through the client library's start/cont calls, so that waiting for the
 * socket happens in a fiber::Descriptor rather than inside the library. A start or cont call
 * returns the events it needs, `await` waits for them and says what came, and the next cont call
 * goes on from there until the status is 0. Open writes this loop out because the socket can
 * change while connecting; later calls share it through `drive`. A Result that has rows drives its
 * connection once more when destroyed, so it must go before the connection does.
 */
#include "database/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <mutex>
#include <utility>

#include "pkg/fiber/fiber.h"

namespace database {
namespace {

constexpr unsigned kConnectTimeoutSeconds = 10;

// Waits for what the client library asked for: the socket's readiness, or the end of its own time
// limit. Says what happened in the library's terms.
int await(MYSQL* mysql, fiber::Descriptor& socket, int status) {
  unsigned want = 0;
  // The descriptor is asked only for reading or writing, so a wait for an exceptional condition is
  // made as one for reading and comes back as MYSQL_WAIT_READ.
  if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) want |= fiber::Descriptor::kRead;
  if (status & MYSQL_WAIT_WRITE) want |= fiber::Descriptor::kWrite;
  // Without MYSQL_WAIT_TIMEOUT in the status, the wait has no time limit.
  auto deadline = fiber::Clock::time_point::max();
  if (status & MYSQL_WAIT_TIMEOUT)
    deadline = fiber::Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql));
  const unsigned ready = socket.wait(want, deadline);
  if (ready == fiber::Descriptor::kNone) return MYSQL_WAIT_TIMEOUT;
  return ((ready & fiber::Descriptor::kRead) ? MYSQL_WAIT_READ : 0) |
         ((ready & fiber::Descriptor::kWrite) ? MYSQL_WAIT_WRITE : 0);
}

struct ThreadRegistration {
  ThreadRegistration() { mysql_thread_init(); }
  ~ThreadRegistration() { mysql_thread_end(); }
};

}  // namespace

void EnsureClientThread() {
  static std::once_flag library;
  // Library initialisation is not thread-safe, and it has to be complete before a thread registers
  // below.
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  thread_local ThreadRegistration registration;
}

Error LastError(MYSQL* mysql) {
  const unsigned code = mysql_errno(mysql);
  // For example, 2013 (connection lost during a query) is kConnection and 1062 (duplicate key) is
  // kServer; 0, no error, also comes out as kServer.
  const bool client = code >= CR_MIN_ERROR && code <= CR_MAX_ERROR;
  return Error{client ? Error::Kind::kConnection : Error::Kind::kServer, code, mysql_error(mysql)};
}

std::expected<std::unique_ptr<Connection>, Error> Connection::Open(const ConnectParams& p) {
  EnsureClientThread();
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) return std::unexpected(Error{Error::Kind::kConnection, CR_OUT_OF_MEMORY, "out of memory"});
  const unsigned timeout = p.timeoutSeconds > 0 ? p.timeoutSeconds : kConnectTimeoutSeconds;
  // A silent reconnect would change the thread id that KILL QUERY is sent for and leave socket_ on
  // the old descriptor.
  const my_bool reconnect = 0;
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the socket
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (p.timeoutSeconds > 0) {
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  }
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, p.charset.empty() ? "utf8mb4" : p.charset.c_str());
  // The start/cont calls below need this option set first.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  // From here on `conn` owns the handle, so an early return closes it.
  std::unique_ptr<Connection> conn(new Connection(mysql));

  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, mysql, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                                        p.name.c_str(), p.port, nullptr, 0);
  while (status != 0) {
    // A name with several addresses is tried one socket after another.
    const int fd = mysql_get_socket(mysql);
    if (!conn->socket_ || conn->socket_->fd() != fd) {
      conn->socket_.reset();  // out of the reactor before a socket of the same number goes in
      conn->socket_ = std::make_unique<fiber::Descriptor>(fd);
    }
    status = mysql_real_connect_cont(&connected, mysql, await(mysql, *conn->socket_, status));
  }
  // The error is read while `conn` still holds the handle, which is closed on return.
  if (!connected) return std::unexpected(LastError(mysql));
  // A connect that finished without waiting never entered the loop, yet `drive` needs the
  // descriptor.
  if (!conn->socket_) conn->socket_ = std::make_unique<fiber::Descriptor>(mysql_get_socket(mysql));
  return conn;
}

Connection::Connection(MYSQL* mysql) : createdAt(Clock::now()), mysql_(mysql) {}

Connection::~Connection() {
  socket_.reset();  // out of the reactor before the library closes the socket
  mysql_close(mysql_);
}

template <class Start, class Resume>
void Connection::drive(Start start, Resume resume) {
  // The call's outcome lands in variables the lambdas capture, so it is valid only once this
  // returns.
  for (int status = start(); status != 0;) status = resume(await(mysql_, *socket_, status));
}

unsigned long Connection::threadId() const { return mysql_thread_id(mysql_); }

bool Connection::idleAndAlive() const {
  // A zero timeout makes this a look, not a wait. Only 0 (no event) counts as alive: data, hang-up
  // and a failed poll all give false, as would unread rows, so ask only between statements.
  pollfd p{mysql_get_socket(mysql_), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

bool Connection::registeredHere() const { return socket_ && socket_->registeredHere(); }

std::expected<Connection::Result, Error> Connection::query(std::string_view sql) {
  int failed = 0;
  drive([&] { return mysql_real_query_start(&failed, mysql_, sql.data(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&failed, mysql_, ready); });
  if (failed != 0) return std::unexpected(LastError(mysql_));
  // Reads nothing yet: the rows come with each `next`.
  MYSQL_RES* res = mysql_use_result(mysql_);
  // No result is normal for a statement without columns; with columns expected, it is a failure.
  if (!res && mysql_field_count(mysql_) != 0) return std::unexpected(LastError(mysql_));
  return Result(this, res);
}

// The source is left without a result, so its destructor does not free the same one twice.
Connection::Result::Result(Result&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), res_(std::exchange(other.res_, nullptr)) {}

Connection::Result::~Result() {
  if (!res_) return;
  // The library's own free would read the rest of the rows blocking.
  conn_->drive([&] { return mysql_free_result_start(res_); },
               [&](int ready) { return mysql_free_result_cont(res_, ready); });
}

char** Connection::Result::next() {
  MYSQL_ROW row = nullptr;
  conn_->drive([&] { return mysql_fetch_row_start(&row, res_); },
               [&](int ready) { return mysql_fetch_row_cont(&row, res_, ready); });
  return row;
}

std::expected<void, Error> Connection::run(std::string_view sql) {
  auto result = query(sql);
  if (!result) return std::unexpected(std::move(result.error()));
  if (*result)
    while (result->next()) {
    }
  // `next` returns null both at the end and on a failed read; only the error code tells them
  // apart.
  if (mysql_errno(mysql_) != 0) return std::unexpected(LastError(mysql_));
  return {};
}

std::expected<void, Error> Connection::ping() {
  int failed = 0;
  drive([&] { return mysql_ping_start(&failed, mysql_); },
        [&](int ready) { return mysql_ping_cont(&failed, mysql_, ready); });
  if (failed != 0) return std::unexpected(LastError(mysql_));
  return {};
}

}  // namespace database
