// The state that every request writes and that all I/O threads share, each path alone at 1 to 16
// threads (wall time per operation and thread: a path that scales keeps it flat). On two cores, 1 to 2
// threads run truly in parallel; past that they take turns, and the figure grows with them.
//
//   micro_bench --benchmark_filter=Shared
//   TEST_DB_HOST=... TEST_DB_PORT=... TEST_DB_USER=... TEST_DB_PASSWORD=... TEST_DB_NAME=...
//       for the database pool and the statement canceller (bench/scaling sets them)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cache/store.h"
#include "database/canceller.h"
#include "database/nodes.h"
#include "database/pool.h"
#include "http/context.h"
#include "http/route_tree.h"
#include "http/server_metrics.h"
#include "pkg/metrics/registry.h"
#include "pkg/output/log_sink.h"
#include "service/login_throttle.h"

namespace {

using namespace std::chrono_literals;

// What a benchmark's threads share: made before each run's threads start, gone after they end.
template <class T>
struct Shared {
  static inline std::unique_ptr<T> value;
  static void setUp(const benchmark::State&) { value = T::make(); }
  static void tearDown(const benchmark::State&) { value.reset(); }
};

template <class T>
void threads(benchmark::internal::Benchmark* b) {
  b->ThreadRange(1, 16)->UseRealTime()->Setup(Shared<T>::setUp)->Teardown(Shared<T>::tearDown);
}

// A request answered: its status counter and its duration histogram, on one route.
struct MetricsSetup {
  metrics::Registry registry;
  http::Engine engine{http::Mode::Release};
  std::unique_ptr<http::ServerMetrics> server;
  static std::unique_ptr<MetricsSetup> make() {
    auto setup = std::make_unique<MetricsSetup>();
    setup->engine.root().GET("/r", {[](http::Context&) {}});
    setup->server = std::make_unique<http::ServerMetrics>(setup->registry, "public", setup->engine);
    return setup;
  }
};
void BM_SharedRequestMetrics(benchmark::State& state) {
  auto& setup = *Shared<MetricsSetup>::value;
  http::Context ctx;
  ctx.reset("GET", "/r", "127.0.0.1", nullptr);
  ctx.setRoute(0);
  ctx.setStatus(200);
  for (auto _ : state) setup.server->requestDone(ctx, 300us);
}
BENCHMARK(BM_SharedRequestMetrics)->Apply(threads<MetricsSetup>);

// A catalogue answer found in the cache.
struct CacheSetup {
  cache::Store store{1h, 1 << 20};
  static std::unique_ptr<CacheSetup> make() {
    auto setup = std::make_unique<CacheSetup>();
    setup->store.get("runway-looks?page=1",
                     [] { return std::optional(cache::Response{.body = std::string(2048, 'x')}); });
    return setup;
  }
};
void BM_SharedCacheHit(benchmark::State& state) {
  auto& s = Shared<CacheSetup>::value->store;
  for (auto _ : state) benchmark::DoNotOptimize(s.peek("runway-looks?page=1"));
}
BENCHMARK(BM_SharedCacheHit)->Apply(threads<CacheSetup>);

// A request's log line.
struct SinkSetup {
  output::LogSink sink{std::fopen("/dev/null", "w")};
  static std::unique_ptr<SinkSetup> make() { return std::make_unique<SinkSetup>(); }
};
// A request's line is about 90 bytes (the argument); at this rate two threads copy some 4 GB/s into
// the slots, which the memory of a small machine feels, so a short line shows the sharing alone.
void BM_SharedLogLine(benchmark::State& state) {
  auto& s = Shared<SinkSetup>::value->sink;
  std::string line(static_cast<size_t>(state.range(0)) - 1, 'x');
  line += '\n';
  for (auto _ : state) s.write(line);
}
BENCHMARK(BM_SharedLogLine)->Arg(16)->Arg(90)->Apply(threads<SinkSetup>);

// The per-address sign-in limit, asked once per sign-in.
struct ThrottleSetup {
  service::LoginThrottle throttle{service::LoginLimits{}};
  static std::unique_ptr<ThrottleSetup> make() { return std::make_unique<ThrottleSetup>(); }
};
void BM_SharedSignInThrottle(benchmark::State& state) {
  auto& t = Shared<ThrottleSetup>::value->throttle;
  const std::string address = "10.0.0." + std::to_string(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(t.addressRetryAfter(address));
}
BENCHMARK(BM_SharedSignInThrottle)->Apply(threads<ThrottleSetup>);

// The database pool and the canceller of running statements, on connections to a real server.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
struct DatabaseSetup {
  std::unique_ptr<database::Nodes> nodes;
  std::unique_ptr<database::Pool> pool;
  std::unique_ptr<database::Canceller> canceller;
  std::unique_ptr<database::Connection> watched;
  static std::unique_ptr<DatabaseSetup> make() {
    if (env("TEST_DB_HOST").empty()) return nullptr;
    auto setup = std::make_unique<DatabaseSetup>();
    database::ConnectParams params{.host = "",
                                   .port = 0,
                                   .user = env("TEST_DB_USER"),
                                   .password = env("TEST_DB_PASSWORD"),
                                   .name = env("TEST_DB_NAME")};
    setup->nodes = std::make_unique<database::Nodes>(
        params,
        std::vector<database::Endpoint>{
            {env("TEST_DB_HOST"), static_cast<unsigned>(std::stoul(env("TEST_DB_PORT")))}},
        5s);
    setup->pool =
        std::make_unique<database::Pool>(*setup->nodes, database::PoolLimits{.maxOpen = 64, .maxIdle = 64});
    for (int i = 0; i < 32; ++i) setup->pool->put(std::move(setup->nodes->open().value()));
    setup->canceller = std::make_unique<database::Canceller>(*setup->nodes);
    setup->watched = std::move(setup->nodes->open().value());
    return setup;
  }
};
DatabaseSetup* databaseFor(benchmark::State& state) {
  if (!Shared<DatabaseSetup>::value) state.SkipWithError("TEST_DB_HOST is not set");
  return Shared<DatabaseSetup>::value.get();
}
void BM_SharedPoolLease(benchmark::State& state) {
  auto* setup = databaseFor(state);
  if (!setup) return;
  for (auto _ : state) {
    auto lease = setup->pool->acquire(nullptr);
    benchmark::DoNotOptimize(lease);
  }
}
BENCHMARK(BM_SharedPoolLease)->Apply(threads<DatabaseSetup>);

void BM_SharedStatementWatch(benchmark::State& state) {
  auto* setup = databaseFor(state);
  if (!setup) return;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  for (auto _ : state) {
    database::Canceller::Watch watch(*setup->canceller, flag, *setup->watched);
    benchmark::DoNotOptimize(watch.end());
  }
}
BENCHMARK(BM_SharedStatementWatch)->Apply(threads<DatabaseSetup>);

}  // namespace
