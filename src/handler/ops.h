#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/context.h"

namespace metrics {
class Registry;
}

namespace handler {

/// The operations listener's answers: the metrics exposition, liveness and readiness.
class OpsHandler {
 public:
  /// Why the service should get no traffic now ("shutting down", "database: ..."); nullopt: ready.
  using NotReady = std::function<std::optional<std::string>()>;

  OpsHandler(metrics::Registry& registry, NotReady notReady)
      : registry_(registry), notReady_(std::move(notReady)) {}

  /// 200 with every metric in the Prometheus text format.
  void Metrics(http::Context& ctx) const;
  /// 200 {"status":"ok"} while the process answers at all.
  void Live(http::Context& ctx) const;
  /// 200 {"status":"ready"}, or 503 {"status":"not ready","reason":"..."}.
  void Ready(http::Context& ctx) const;
  /// 503 for a readiness check that found another one still running.
  static void Busy(http::Context& ctx);

 private:
  metrics::Registry& registry_;
  NotReady notReady_;
};

}  // namespace handler
