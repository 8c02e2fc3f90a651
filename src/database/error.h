#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace database {

/// A failed database operation. `message` is the text callers show (the server's or the client
/// library's own message for statement failures); `code` is the MySQL error number when there is one.
struct Error {
  enum class Kind : uint8_t {
    kNotFound,    ///< a single-row read found nothing
    kCancelled,   ///< the request's context was cancelled
    kClosed,      ///< the handle was closed
    kServer,      ///< the server refused the statement (ER_* codes); the connection stays usable
    kConnection,  ///< the client library failed (CR_* codes: unreachable, lost connection, ...)
    kRow,         ///< a stored value does not fit its record field, or arguments do not fit the SQL
  };

  Kind kind = Kind::kServer;
  unsigned code = 0;
  std::string message;

  const std::string& what() const { return message; }
  bool notFound() const { return kind == Kind::kNotFound; }
  bool cancelled() const { return kind == Kind::kCancelled; }

  /// The server refuses all statements for now: it is shutting down (1053), or it is a cluster node
  /// not ready to serve (1047: joining, or cut off from its cluster).
  bool serverUnavailable() const { return kind == Kind::kServer && (code == 1047 || code == 1053); }
  /// The statement's connection or its server failed, so the statement may or may not have run; a new
  /// connection, perhaps to another server, may well succeed. Also a connection killed by an operator
  /// (1927).
  bool connectionFailed() const {
    return kind == Kind::kConnection || serverUnavailable() || (kind == Kind::kServer && code == 1927);
  }
};

inline constexpr std::string_view kNotFoundText = "record not found";
inline constexpr std::string_view kCancelledText = "context cancelled";

/// The one not-found error of the repositories.
inline Error ErrNotFound() { return Error{Error::Kind::kNotFound, 0, std::string(kNotFoundText)}; }

}  // namespace database
