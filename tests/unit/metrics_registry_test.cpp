#include <gtest/gtest.h>

#include "pkg/metrics/registry.h"
#include "support/exposition.h"

namespace {

using testing_support::sampleValue;

TEST(MetricsRegistryTest, RefresherRunsBeforeEachScrapeWhileItsHandleLives) {
  metrics::Registry registry;
  auto& gauge = registry.gauge("test_level", "a figure read at scrape").Add({});
  int level = 3;
  auto refresher = registry.onScrape([&] { gauge.Set(level); });

  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 3);
  level = 5;
  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 5);

  refresher.reset();
  level = 7;
  EXPECT_EQ(sampleValue(registry.scrape(), "test_level"), 5) << "a refresher whose handle is gone never runs";
}

TEST(MetricsRegistryTest, AddingAFamilyAgainReturnsTheSameFamily) {
  metrics::Registry registry;
  registry.counter("test_total", "counted").Add({}).Increment();
  registry.counter("test_total", "counted").Add({}).Increment();
  EXPECT_EQ(sampleValue(registry.scrape(), "test_total"), 2);
}

}  // namespace
