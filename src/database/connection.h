#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "database/error.h"

typedef struct st_mysql MYSQL;

namespace database {

/// What every new connection needs.
struct ConnectParams {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string name;
  std::string charset;
  /// Limit in seconds on connecting and on each read and write; 0: 10 s to connect, none after.
  unsigned timeoutSeconds = 0;
};

/// Initialises the client library once per process and, on first use in each thread, registers
/// the thread with it (and ends that registration when the thread exits).
void EnsureClientThread();

/// The error of the last call on `mysql`, classified by its code.
Error LastError(MYSQL* mysql);

/// One open connection. Used by one thread at a time.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  /// Connects over TCP with the character set given (utf8mb4 when empty), a 10-second connect
  /// limit and automatic reconnect off.
  static std::expected<std::unique_ptr<Connection>, Error> Open(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return mysql_; }
  unsigned long threadId() const;
  /// False when the server has closed an idle connection (killed, restarted, timed out): it then
  /// has sent an error packet or end-of-file, which shows as readable data without a round trip.
  bool idleAndAlive() const;
  /// Runs a statement that returns no rows.
  std::expected<void, Error> run(std::string_view sql);

  Clock::time_point createdAt;
  Clock::time_point idleSince;

 private:
  explicit Connection(MYSQL* mysql) : createdAt(Clock::now()), mysql_(mysql) {}
  MYSQL* mysql_;
};

}  // namespace database
