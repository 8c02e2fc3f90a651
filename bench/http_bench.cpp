// Cost of the public engine's chain around the health handler, with and without the request log.
#include <benchmark/benchmark.h>

#include "handler/health.h"
#include "http/middleware.h"
#include "http/route_tree.h"
#include "middleware/cors.h"

namespace {

std::unique_ptr<http::Engine> makeEngine(bool withLogger) {
  auto engine = std::make_unique<http::Engine>(http::Mode::Release);
  // The one difference between the two benchmarks, so the gap between their times is the cost of
  // the request log.
  if (withLogger) engine->use(http::Logger());
  engine->use(http::Recovery(http::Mode::Release));
  engine->use(middleware::CORS({"*"}, {"GET", "POST"}, {"Content-Type"}, 86400));
  // The route's lambda captures nothing and runs after this function has returned, so the handler
  // needs static storage, and every engine made here shares it.
  static handler::HealthHandler health;
  engine->group("/api/v1").GET("/health", {[](http::Context& ctx) { health.Check(ctx); }});
  return engine;
}

void serveHealth(benchmark::State& state, bool withLogger) {
  auto engine = makeEngine(withLogger);
  for (auto _ : state) {
    // Each pass pays for making, filling and destroying a context as well as for serve; the engine
    // is built once, outside the timing.
    http::Context ctx;
    ctx.reset("GET", "/api/v1/health", "127.0.0.1", nullptr);
    ctx.setPath("/api/v1/health");
    ctx.addRequestHeader("Host", "127.0.0.1");
    engine->serve(ctx);
    benchmark::DoNotOptimize(ctx.responseBody().data());
  }
}

void BM_HealthChain(benchmark::State& state) { serveHealth(state, false); }
void BM_HealthChainWithRequestLog(benchmark::State& state) { serveHealth(state, true); }

BENCHMARK(BM_HealthChain);
BENCHMARK(BM_HealthChainWithRequestLog);

}  // namespace
