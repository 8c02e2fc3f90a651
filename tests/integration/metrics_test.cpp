// The operations listener: the metrics page, liveness and readiness.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/catalogue_client.h"
#include "support/catalogue_suite.h"
#include "support/exposition.h"
#include "support/process.h"
#include "support/tcp_relay.h"

namespace {

using namespace testing_support;

// Gives the configuration an operations port of its own. Without that step testConfig() starts no
// such listener, as MetricsOffTest shows.
config::Config measuredConfig() {
  config::Config c = testConfig();
  c.server.metricsPort = std::to_string(freePort());
  return c;
}

class MetricsTest : public CatalogueSuite {
 protected:
  // One application serves the whole suite, so its counters carry over from test to test. Tests
  // have to compare two scrapes and not expect absolute values.
  static void SetUpTestSuite() { startApp(measuredConfig()); }

  Exposition scrape() {
    HttpClient ops(app_->metricsPort());
    auto r = ops.get("/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return parseExposition(r.body);
  }
};

// Builds the full series name that is used as a lookup key, so label order and quoting matter. A
// GET of the health route answered 200 ends in method="GET",route="/api/v1/health",status="200"}.
std::string requests(const std::string& route, const std::string& method, int status) {
  return R"(catalogue_http_requests_total{listener="public",method=")" + method + R"(",route=")" + route +
         R"(",status=")" + std::to_string(status) + R"("})";
}

TEST_F(MetricsTest, ThePageIsInTheTextFormat) {
  get("/api/v1/health");
  get("/api/v1/public/runway-looks/" + lookUID(102));
  auto page = scrape();
  EXPECT_TRUE(page.faults.empty()) << ::testing::PrintToString(page.faults);
  for (const char* family : {"catalogue_http_requests_total", "catalogue_http_request_duration_seconds_count",
                             "catalogue_http_requests_in_flight", "catalogue_http_connections_open",
                             "catalogue_worker_queue_length", "catalogue_worker_queue_wait_seconds_count"}) {
    bool found = false;
    // A sample's name continues with its labels after the family name, hence the prefix match.
    for (const auto& [series, v] : page.samples) found = found || series.starts_with(family);
    EXPECT_TRUE(found) << family;
  }
}

TEST_F(MetricsTest, CountersMoveWithRequestsByRouteNotByPath) {
  const std::string detail = "/api/v1/public/runway-looks/:id";
  auto before = scrape();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/v1/health").status, 200);
  // Two different looks must both count under the one :id route, which is why that series is
  // expected to move by 2.
  EXPECT_EQ(get("/api/v1/public/runway-looks/" + lookUID(102)).status, 200);
  EXPECT_EQ(get("/api/v1/public/runway-looks/" + lookUID(103)).status, 200);
  // Paths without a route share the label "unmatched", so clients cannot create new series by
  // inventing paths.
  EXPECT_EQ(get("/no/such/path").status, 404);
  EXPECT_EQ(get("/no/such/path/either").status, 404);
  auto after = scrape();

  const struct {
    std::string series;
    double moved;
  } cases[] = {
      {requests("/api/v1/health", "GET", 200), 3},
      {requests(detail, "GET", 200), 2},
      {requests("unmatched", "GET", 404), 2},
      {R"(catalogue_http_request_duration_seconds_count{listener="public",method="GET",route="/api/v1/health"})",
       3},
      {R"(catalogue_http_request_duration_seconds_count{listener="public",method="GET",route=")" + detail +
           "\"}",
       2},
  };
  for (const auto& c : cases) EXPECT_EQ(after.value(c.series) - before.value(c.series), c.moved) << c.series;
  // Looks through the whole page, not only the series compared above, for a path or an id that
  // leaked into a label.
  for (const auto& [series, v] : after.samples) {
    EXPECT_EQ(series.find(lookUID(102)), std::string::npos) << series;
    EXPECT_EQ(series.find("/no/such"), std::string::npos) << series;
  }
  // This test's own connection is open while it scrapes.
  EXPECT_GE(after.value(R"(catalogue_http_connections_open{listener="public"})"), 1);
}

TEST_F(MetricsTest, LivenessAnswersAndReadinessSeesTheDatabase) {
  HttpClient ops(app_->metricsPort());
  auto live = ops.get("/livez");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, R"({"status":"ok"})");
  auto ready = ops.get("/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"status":"ready"})");
}

// Readiness follows the database through a relay the test can cut; the other tests' database stays up.
TEST(ReadinessTest, FailsWhileTheDatabaseIsAwayAndRecoversWhenItIsBack) {
  REQUIRE_TEST_DATABASE();
  config::Config c = measuredConfig();
  // The relay takes the real database port from the configuration, so it must be built before the
  // next line overwrites that port. Being declared before the application, it is also destroyed
  // after it.
  TcpRelay relay(c.database.host, static_cast<uint16_t>(std::stoi(c.database.port)));
  c.database.port = std::to_string(relay.port());
  RunningApp app(c);
  HttpClient ops(app.metricsPort());
  // Shows that the path through the relay works, so the 503 below can be put down to the cut.
  EXPECT_EQ(ops.get("/readyz").status, 200);

  relay.cut();
  auto away = ops.get("/readyz");
  EXPECT_EQ(away.status, 503);
  // Only the start of the reason is fixed; the remaining text is left open.
  EXPECT_TRUE(away.body.starts_with(R"({"status":"not ready","reason":"database: )")) << away.body;
  // Liveness must not depend on the database, or a database outage would make a healthy process
  // look dead.
  EXPECT_EQ(ops.get("/livez").status, 200) << "the process still answers";

  relay.restore();
  HttpResponse back;
  // Recovery need not be immediate: up to 50 tries with 20 ms pauses give it about a second, and
  // the first 200 ends the loop.
  for (int attempt = 0; attempt < 50 && back.status != 200; ++attempt) {
    back = ops.get("/readyz");
    if (back.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(back.status, 200) << back.body;
}

TEST(MetricsOffTest, PortZeroStartsNoListener) {
  REQUIRE_TEST_DATABASE();
  RunningApp app(testConfig());
  EXPECT_EQ(app.metricsPort(), 0);
}

}  // namespace
