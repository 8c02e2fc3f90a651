// A measured worker pool: its queue length, queue wait and the jobs it refused when full.
#include <gtest/gtest.h>

#include <future>

#include "http/server.h"
#include "pkg/metrics/registry.h"
#include "support/exposition.h"

namespace {

using testing_support::sampleValue;

TEST(WorkerPoolMetricsTest, CountsWaitingAndRefusedJobs) {
  metrics::Registry registry;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  {
    http::WorkerPool pool({.threads = 1, .maxQueued = 1, .metrics = &registry, .name = "test"});
    ASSERT_TRUE(pool.tryPost([&] {
      started.set_value();
      released.wait();
    }));
    started.get_future().wait();
    ASSERT_TRUE(pool.tryPost([] {}));   // waits behind the first
    EXPECT_FALSE(pool.tryPost([] {}));  // past the queue
    const std::string page = registry.scrape();
    EXPECT_EQ(sampleValue(page, R"(catalogue_worker_queue_length{pool="test"})"), 1);
    EXPECT_EQ(sampleValue(page, R"(catalogue_worker_jobs_refused_total{pool="test"})"), 1);
    release.set_value();
    pool.join();
  }
  // Both jobs that ran were observed once they started; the refused one never was.
  const std::string page = registry.scrape();
  EXPECT_EQ(sampleValue(page, R"(catalogue_worker_queue_wait_seconds_count{pool="test"})"), 2);
}

}  // namespace
