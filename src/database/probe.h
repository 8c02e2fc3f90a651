#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>

#include "database/connection.h"
#include "database/error.h"

namespace database {

/// A connection of its own that only asks whether the server answers. Readiness checks use it, so
/// that they never wait behind requests for a pooled connection. Safe for use by any number of
/// threads (one ping at a time).
class Probe {
 public:
  explicit Probe(ConnectParams params) : params_(std::move(params)) {}

  /// Pings the server, connecting first when there is no live connection; an error when the server
  /// refuses, the connection fails, or no answer comes within `limit` (counted in whole seconds by the
  /// client library, at least one).
  std::expected<void, Error> ping(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  ConnectParams params_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace database
