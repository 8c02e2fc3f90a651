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
};

inline constexpr std::string_view kNotFoundText = "record not found";
inline constexpr std::string_view kCancelledText = "context cancelled";

/// The one not-found error of the repositories.
inline Error ErrNotFound() { return Error{Error::Kind::kNotFound, 0, std::string(kNotFoundText)}; }

}  // namespace database
