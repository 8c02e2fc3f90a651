#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/registry.h"

namespace http {

class Context;
class Engine;

/// What one listener counts: its requests by route, method and status with their durations, the
/// requests it refused before routing, and its connections. Counting a request takes no lock and
/// writes only the calling thread's cells; series are labelled by the route as registered, never by
/// the raw path, so a client cannot grow them.
class ServerMetrics {
 public:
  ServerMetrics(metrics::Registry& registry, std::string listener, const Engine& engine);
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  /// A request that went through the routes (matched or not) and was answered.
  void requestDone(const Context& ctx, std::chrono::steady_clock::duration took);
  /// A request refused while it was read (bad framing, too large), before any route saw it.
  void requestRefused(int status);
  void connectionAccepted() { accepted_->Increment(); }
  /// Accepting paused because the connection cap was reached.
  void capReached() { capReached_->Increment(); }
  /// A new connection closed at once: its address held server.max_connections_per_address.
  void addressLimitReached() { addressLimitReached_->Increment(); }
  /// A connection closed because memory ran out while it was served.
  void allocationFailed() { allocationFailures_->Increment(); }
  /// The figures read rather than counted, set before each scrape.
  void setOpen(size_t connections, size_t requestsInFlight);

 private:
  // Status codes 100 to 599. Series are made on first use, so that routes nobody calls cost the
  // scrape nothing.
  static constexpr int kFirstStatus = 100;
  static constexpr size_t kStatuses = 500;
  struct Route {
    std::string method;
    std::string path;
    std::atomic<metrics::CellHistogram*> duration{nullptr};
    std::array<std::atomic<metrics::CellCounter*>, kStatuses> byStatus{};
  };

  metrics::CellCounter& statusSeries(Route& route, int status);
  metrics::CellHistogram& durationSeries(Route& route);
  Route& unmatched(std::string_view method);

  metrics::Registry& registry_;
  std::string listener_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Counter>& refused_;
  prometheus::Family<prometheus::Histogram>& durations_;
  prometheus::Counter* accepted_;
  prometheus::Counter* capReached_;
  prometheus::Counter* addressLimitReached_;
  prometheus::Counter* allocationFailures_;
  prometheus::Gauge* connectionsOpen_;
  prometheus::Gauge* inFlight_;
  std::vector<std::unique_ptr<Route>> routes_;     // by the engine's route index
  std::vector<std::unique_ptr<Route>> unmatched_;  // by method, the last for any other method
  std::mutex mu_;                                  // making a series
};

}  // namespace http
