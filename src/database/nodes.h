#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "database/error.h"

namespace database {

/// One server address: "host:port", "host" (the default port) or "[v6 address]:port".
struct Endpoint {
  std::string host;
  unsigned port = 3306;
};

/// 1 to 65535 in decimal, nothing else.
std::optional<unsigned> ParsePort(std::string_view text);

std::expected<Endpoint, Error> ParseEndpoint(std::string_view text, unsigned defaultPort);

/// The servers a handle may use, in order of preference, and which of them failed lately. A new
/// connection goes to the first server that is not marked down and answers; with several servers it
/// must also be ready to serve (a cluster node that is joining, a donor or cut off from its cluster is
/// not). A server marked down is tried again after `retryAfter`, or at once when every other fails too.
/// With one server nothing is ever skipped, so a lone database behaves as if this list did not exist.
/// Safe for use by any number of threads.
class Nodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kNone = SIZE_MAX;

  /// `params` gives everything but the address.
  Nodes(ConnectParams params, std::vector<Endpoint> endpoints, Clock::duration retryAfter);

  /// A new connection to the first usable server, its `node` set; the last server's error when none is.
  /// `timeoutSeconds`: as in ConnectParams (0: the default).
  std::expected<std::unique_ptr<Connection>, Error> open(unsigned timeoutSeconds = 0);
  /// A new connection to server `node` alone: statements are killed on the server that runs them.
  std::expected<std::unique_ptr<Connection>, Error> openAt(size_t node) const;

  /// New connections avoid `node` for a while, and idle ones to it are dropped.
  void markDown(size_t node);
  /// Marked down, and not yet due for another try.
  bool down(size_t node) const;
  /// The server new connections go to now: the first not marked down (or due for another try), kNone
  /// when all are. A pool closes connections to servers after it as they come back, so that it
  /// returns to it once it answers again.
  size_t preferred() const;
  bool several() const { return endpoints_.size() > 1; }

 private:
  std::expected<std::unique_ptr<Connection>, Error> connect(size_t node, unsigned timeoutSeconds) const;

  const ConnectParams params_;
  const std::vector<Endpoint> endpoints_;
  const Clock::duration retryAfter_;
  std::unique_ptr<std::atomic<Clock::rep>[]> downUntil_;  ///< steady-clock ticks; 0: up
};

}  // namespace database
