#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>

#include "database/connection.h"
#include "database/error.h"
#include "database/nodes.h"

namespace database {

/// A connection of its own that only asks whether a server answers. Readiness checks use it, so
/// that they never wait behind requests for a pooled connection. Safe for use by any number of
/// threads (one ping at a time).
class Probe {
 public:
  /// `nodes` must outlive the probe.
  explicit Probe(Nodes& nodes) : nodes_(nodes) {}

  /// Pings the server, connecting first when there is no live connection; an error when the server
  /// refuses, the connection fails, or no answer comes within `limit` (counted in whole seconds by the
  /// client library, at least one). With several servers, a connection that fails is replaced once at
  /// once, so that one server going away does not make the handle look unready.
  std::expected<void, Error> ping(std::chrono::milliseconds limit);

 private:
  std::expected<void, Error> attempt(std::chrono::milliseconds limit,
                                     std::chrono::steady_clock::time_point start);

  std::mutex mu_;
  Nodes& nodes_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace database
