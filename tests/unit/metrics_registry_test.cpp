/*
 * Checks the metrics registry through the text it produces: a test changes a figure, scrapes, and
 * looks up one sample by name. Covered are callbacks that refresh a gauge just before a scrape,
 * families registered twice under one name, and series counted in cells, which are compared with
 * plain series fed the same values.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/metrics/registry.h"
#include "support/exposition.h"

namespace {

using testing_support::sampleValue;

TEST(MetricsRegistryTest, RefresherRunsBeforeEachScrapeWhileItsHandleLives) {
  metrics::Registry registry;
  auto& gauge = registry.gauge("test_level", "a figure read at scrape").Add({});
  int level = 3;
  // The callback holds level and gauge by reference, so both must live as long as the handle does.
  auto refresher = registry.onScrape([&] { gauge.Set(level); });

  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 3);
  level = 5;
  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 5);

  refresher.reset();
  level = 7;
  // The gauge keeps the 5 set by the last run, although level is now 7.
  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 5) << "a refresher whose handle is gone never runs";
}

TEST(MetricsRegistryTest, AddingAFamilyAgainReturnsTheSameFamily) {
  metrics::Registry registry;
  registry.counter("test_total", "counted").Add({}).Increment();
  registry.counter("test_total", "counted").Add({}).Increment();
  EXPECT_EQ(sampleValue(registry.scrape(), "test_total"), 2);
}

// Series counted in cells by many threads at once show, at each scrape, exactly what a plain series
// fed the same values shows: every count, every bucket (bounds included) and the sum.
TEST(MetricsRegistryTest, CellSeriesScrapeAsThePlainSeriesFedTheSameValues) {
  metrics::Registry registry;
  const std::vector<double> bounds{0.001, 0.01, 0.1};
  auto& cells = registry.cellHistogram(registry.histogram("test_cells_seconds", "in cells"), {}, bounds);
  auto& plain = registry.histogram("test_plain_seconds", "plain").Add({}, bounds);
  auto& cellCount = registry.cellCounter(registry.counter("test_cells_total", "in cells"), {});
  // Three values lie exactly on a bound, and a bound belongs to its own bucket. The cumulative
  // counts are therefore 2, 4, 6 and, with 0.5 and 3 above the last bound, 8.
  const std::vector<double> values{0.0005, 0.001, 0.002, 0.01, 0.05, 0.1, 0.5, 3};
  for (double v : values) plain.Observe(v);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) cellCount.add();
    });
  // Joined before the scrape, so the total must be exactly 8 x 1000.
  for (auto& t : threads) t.join();
  for (double v : values) cells.observe(v);

  std::string text = registry.scrape();
  EXPECT_EQ(sampleValue(text, "test_cells_total"), 8000);
  for (const char* bucket : {"0.001", "0.01", "0.1", "+Inf"}) {
    const std::string le = std::string(R"({le=")") + bucket + R"("})";
    EXPECT_EQ(sampleValue(text, "test_cells_seconds_bucket" + le),
              sampleValue(text, "test_plain_seconds_bucket" + le))
        << bucket;
  }
  // Floating-point sums depend on the order of addition, hence the tolerance. A missing sample
  // becomes -1 and fails.
  EXPECT_NEAR(sampleValue(text, "test_cells_seconds_sum").value_or(-1), 3.6635, 1e-9);
  EXPECT_EQ(sampleValue(text, "test_cells_seconds_count"), 8);
  // A second scrape adds only what came since the first.
  cells.observe(0.002);
  // Adding the first scrape's eight observations again would give 17 here, and 16000 for the
  // counter.
  text = registry.scrape();
  EXPECT_EQ(sampleValue(text, "test_cells_seconds_count"), 9);
  EXPECT_EQ(sampleValue(text, "test_cells_total"), 8000);
}

}  // namespace
