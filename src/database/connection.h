#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "database/error.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;

namespace fiber {
class Descriptor;
}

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

/// One open connection. Used by one thread or fiber at a time.
///
/// Every call that talks to the server goes through the client library's non-blocking interface and
/// waits for the socket in between: a fiber parks, so that its I/O thread serves others meanwhile; a
/// plain thread polls.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  /// Connects over TCP with the character set given (utf8mb4 when empty), a 10-second connect
  /// limit and automatic reconnect off. (A host name is resolved before the wait begins, blocking.)
  static std::expected<std::unique_ptr<Connection>, Error> Open(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  MYSQL* handle() const { return mysql_; }
  unsigned long threadId() const;
  /// False when the server has closed an idle connection (killed, restarted, timed out): it then
  /// has sent an error packet or end-of-file, which shows as readable data without a round trip.
  bool idleAndAlive() const;
  /// True in a fiber of the loop whose reactor already watches this connection's socket.
  bool registeredHere() const;
  /// A statement's rows, read from the connection as they arrive (the client library's unbuffered
  /// mode), so that they are never copied into a buffer of their own. Until the last row has been
  /// read the connection can run nothing else: dropping a result reads and discards what is left.
  class Result {
   public:
    Result(Result&& other) noexcept;
    Result& operator=(Result&&) = delete;
    ~Result();
    /// False for a statement without rows.
    explicit operator bool() const { return res_ != nullptr; }
    MYSQL_RES* handle() const { return res_; }
    /// The next row, its cells' lengths in `mysql_fetch_lengths`; null after the last row, or when
    /// reading failed, which the connection's error then tells.
    char** next();

   private:
    friend class Connection;
    Result(Connection* conn, MYSQL_RES* res) : conn_(conn), res_(res) {}
    Connection* conn_ = nullptr;
    MYSQL_RES* res_ = nullptr;
  };

  /// Sends a statement and waits for the start of its result: rows to read, or none for a statement
  /// without rows.
  std::expected<Result, Error> query(std::string_view sql);
  /// Runs a statement whose rows, if any, do not matter.
  std::expected<void, Error> run(std::string_view sql);
  std::expected<void, Error> ping();

  Clock::time_point createdAt;
  Clock::time_point idleSince;
  size_t node = 0;  ///< which of the handle's servers it is connected to

 private:
  explicit Connection(MYSQL* mysql);
  // Runs one call of the non-blocking interface to its end: `start` begins it, `resume` goes on
  // after each wait; both return what to wait for next (0: done).
  template <class Start, class Resume>
  void drive(Start start, Resume resume);

  MYSQL* mysql_;
  std::unique_ptr<fiber::Descriptor> socket_;  ///< once connected
};

}  // namespace database
