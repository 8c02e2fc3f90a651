/*
 * Keeps one listener's request and connection figures in a metrics registry. The constructor
 * registers the families and lays out one slot record per engine route, plus one per known method
 * for requests that matched none. A finished request is mapped to its record, whose status counter
 * and duration histogram are created on first use under a mutex and then found through an atomic
 * pointer without it. Refused requests have no route and go through the mutex each time. Open
 * connections and requests in flight are gauges, overwritten with values the caller passes in.
 */
#include "http/server_metrics.h"

#include "http/context.h"
#include "http/route_tree.h"

namespace http {

namespace {

// Methods of requests that matched no route are named only from this list, "other" past it: a
// client can send any token as a method.
constexpr std::array<std::string_view, 8> kMethods{"GET",    "HEAD",    "POST",  "PUT",
                                                   "DELETE", "OPTIONS", "PATCH", "other"};
constexpr std::string_view kUnmatched = "unmatched";

}  // namespace

// The connection series are created here, so they show 0 before the first event, while request
// series wait for their first use. Their labels read listener_, which is declared ahead of them
// and so already set; the parameter has been moved from. The registry is held by reference and
// must outlive this object.
ServerMetrics::ServerMetrics(metrics::Registry& registry, std::string listener, const Engine& engine)
    : registry_(registry),
      listener_(std::move(listener)),
      requests_(registry.counter("catalogue_http_requests_total",
                                 "Requests answered, by listener, route as registered, method and status.")),
      refused_(registry.counter("catalogue_http_requests_refused_total",
                                "Requests refused while being read (bad framing, too large), by status.")),
      durations_(
          registry.histogram("catalogue_http_request_duration_seconds",
                             "Time from a complete request to its answer being handed to the socket.")),
      accepted_(&registry.counter("catalogue_http_connections_accepted_total", "Connections accepted.")
                     .Add({{"listener", listener_}})),
      capReached_(&registry
                       .counter("catalogue_http_connection_cap_reached_total",
                                "Times accepting paused at server.max_connections; new connections then wait "
                                "in the listen queue.")
                       .Add({{"listener", listener_}})),
      addressLimitReached_(&registry
                                .counter("catalogue_http_connections_over_address_limit_total",
                                         "New connections closed at once because their address held "
                                         "server.max_connections_per_address.")
                                .Add({{"listener", listener_}})),
      allocationFailures_(&registry
                               .counter("catalogue_http_allocation_failures_total",
                                        "Connections closed because memory ran out while they were served.")
                               .Add({{"listener", listener_}})),
      connectionsOpen_(&registry.gauge("catalogue_http_connections_open", "Connections open.")
                            .Add({{"listener", listener_}})),
      inFlight_(&registry.gauge("catalogue_http_requests_in_flight", "Requests read and not yet answered.")
                     .Add({{"listener", listener_}})) {
  auto makeRoute = [](std::string method, std::string path) {
    // Held by pointer because the atomics make a Route impossible to copy or move, which a growing
    // vector would need.
    auto route = std::make_unique<Route>();
    route->method = std::move(method);
    route->path = std::move(path);
    return route;
  };
  // The order must stay that of engine.routes(), since requestDone() uses the context's route
  // index directly as a position here.
  for (const auto& r : engine.routes()) routes_.push_back(makeRoute(r.method, r.path));
  for (std::string_view m : kMethods)
    unmatched_.push_back(makeRoute(std::string(m), std::string(kUnmatched)));
}

ServerMetrics::Route& ServerMetrics::unmatched(std::string_view method) {
  // Stops before the last entry, which is the catch-all: with eight names it compares positions 0
  // to 6, and a method such as BREW gets position 7. The comparison is exact, so lowercase "get"
  // lands there too.
  for (size_t i = 0; i + 1 < kMethods.size(); ++i)
    if (kMethods[i] == method) return *unmatched_[i];
  return *unmatched_.back();
}

metrics::CellCounter& ServerMetrics::statusSeries(Route& route, int status) {
  // A status outside 100 to 599 is counted as 500, which keeps the index below inside the array:
  // 404 uses slot 304, while 0 or 700 uses slot 400.
  if (status < kFirstStatus || status >= kFirstStatus + static_cast<int>(kStatuses)) status = 500;
  auto& slot = route.byStatus[static_cast<size_t>(status - kFirstStatus)];
  // The usual path, without the lock. Acquire pairs with the release store below, so a thread that
  // sees the pointer also sees the finished series behind it.
  if (metrics::CellCounter* series = slot.load(std::memory_order_acquire)) return *series;
  std::lock_guard lock(mu_);
  // Looked at again under the lock: another thread may have made the series between the first look
  // and the lock.
  if (metrics::CellCounter* series = slot.load(std::memory_order_acquire)) return *series;
  metrics::CellCounter& series = registry_.cellCounter(requests_, {{"listener", listener_},
                                                                   {"route", route.path},
                                                                   {"method", route.method},
                                                                   {"status", std::to_string(status)}});
  // Published last, once the series exists. The pointer is kept for good, so the registry must not
  // move or drop the series while this object is in use.
  slot.store(&series, std::memory_order_release);
  return series;
}

// Same two-step lookup as statusSeries(), but with one histogram per route and method: answers of
// every status share it.
metrics::CellHistogram& ServerMetrics::durationSeries(Route& route) {
  if (metrics::CellHistogram* series = route.duration.load(std::memory_order_acquire)) return *series;
  std::lock_guard lock(mu_);
  if (metrics::CellHistogram* series = route.duration.load(std::memory_order_acquire)) return *series;
  metrics::CellHistogram& series = registry_.cellHistogram(
      durations_, {{"listener", listener_}, {"route", route.path}, {"method", route.method}},
      metrics::durationBuckets());
  route.duration.store(&series, std::memory_order_release);
  return series;
}

void ServerMetrics::requestDone(const Context& ctx, std::chrono::steady_clock::duration took) {
  const size_t index = ctx.route();
  // An index past the registered routes means that none matched, and the request is then filed by
  // its method alone.
  Route& route = index < routes_.size() ? *routes_[index] : unmatched(ctx.method());
  statusSeries(route, ctx.status()).add();
  // Converted to fractional seconds, the unit in the metric's name: 250 ms is observed as 0.25.
  durationSeries(route).observe(std::chrono::duration<double>(took).count());
}

void ServerMetrics::requestRefused(int status) {
  // Add gives back the existing series when the labels are already known, so repeated refusals
  // with one status raise a single counter.
  std::lock_guard lock(mu_);
  refused_.Add({{"listener", listener_}, {"status", std::to_string(status)}}).Increment();
}

void ServerMetrics::setOpen(size_t connections, size_t requestsInFlight) {
  connectionsOpen_->Set(static_cast<double>(connections));
  inFlight_->Set(static_cast<double>(requestsInFlight));
}

}  // namespace http
