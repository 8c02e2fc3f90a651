#include "database/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <mutex>

namespace database {
namespace {

constexpr unsigned kConnectTimeoutSeconds = 10;

struct ThreadRegistration {
  ThreadRegistration() { mysql_thread_init(); }
  ~ThreadRegistration() { mysql_thread_end(); }
};

}  // namespace

void EnsureClientThread() {
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  thread_local ThreadRegistration registration;
}

Error LastError(MYSQL* mysql) {
  const unsigned code = mysql_errno(mysql);
  const bool client = code >= CR_MIN_ERROR && code <= CR_MAX_ERROR;
  return Error{client ? Error::Kind::kConnection : Error::Kind::kServer, code, mysql_error(mysql)};
}

std::expected<std::unique_ptr<Connection>, Error> Connection::Open(const ConnectParams& p) {
  EnsureClientThread();
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) return std::unexpected(Error{Error::Kind::kConnection, CR_OUT_OF_MEMORY, "out of memory"});
  const unsigned timeout = p.timeoutSeconds > 0 ? p.timeoutSeconds : kConnectTimeoutSeconds;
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
  if (!mysql_real_connect(mysql, p.host.c_str(), p.user.c_str(), p.password.c_str(), p.name.c_str(), p.port,
                          nullptr, 0)) {
    Error err = LastError(mysql);
    mysql_close(mysql);
    return std::unexpected(std::move(err));
  }
  return std::unique_ptr<Connection>(new Connection(mysql));
}

Connection::~Connection() { mysql_close(mysql_); }

unsigned long Connection::threadId() const { return mysql_thread_id(mysql_); }

bool Connection::idleAndAlive() const {
  pollfd p{mysql_get_socket(mysql_), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

std::expected<void, Error> Connection::run(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return std::unexpected(LastError(mysql_));
  if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
  return {};
}

}  // namespace database
