/*
 * Runs posted jobs on a fixed set of threads that drain one io_context. tryPost wraps a job in up
 * to two layers, one that counts it against the limit and one that times its wait, and a job
 * refused at the limit never reaches the io_context. Joining releases the work guard, so the
 * threads finish what is queued before they leave.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "http/server.h"
#include "pkg/metrics/registry.h"

namespace http {

namespace asio = boost::asio;

struct WorkerPool::Impl {
  explicit Impl(Options o) : options(std::move(o)), work(asio::make_work_guard(ioc)) {
    for (size_t i = 0; i < std::max<size_t>(options.threads, 1); ++i)
      threads.emplace_back([this] {
        // Per thread on Linux: the pool's threads only.
        if (options.niceness != 0)
          (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), options.niceness);
        // Returns only once the work guard is released and no job is left, so an idle thread stays
        // here.
        ioc.run();
      });
    if (options.metrics) measure(*options.metrics);
  }
  void measure(metrics::Registry& registry) {
    const prometheus::Labels labels{{"pool", options.name}};
    queueWait = &registry
                     .histogram("catalogue_worker_queue_wait_seconds",
                                "Time a request's job waited for a free thread of a worker pool.")
                     .Add(labels, metrics::durationBuckets());
    refused = &registry
                   .counter("catalogue_worker_jobs_refused_total",
                            "Jobs refused at once because the pool's queue was full (sign-in answers 503).")
                   .Add(labels);
    prometheus::Gauge* length =
        &registry.gauge("catalogue_worker_queue_length", "Jobs waiting for a free thread of a worker pool.")
             .Add(labels);
    // The gauge is brought up to date at scrape time; posting and starting a job touch only the
    // atomic.
    scrapeHook = registry.onScrape(
        [this, length] { length->Set(static_cast<double>(queued.load(std::memory_order_relaxed))); });
  }
  Options options;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::atomic<size_t> pending{0};  // posted and not yet finished
  std::atomic<size_t> queued{0};   // posted and not yet started, when measured
  prometheus::Histogram* queueWait = nullptr;
  prometheus::Counter* refused = nullptr;
  // Declared last, so it is destroyed before the counter its callback reads through this.
  std::unique_ptr<metrics::Registry::Refresher> scrapeHook;
};

WorkerPool::WorkerPool(Options options) : impl_(std::make_unique<Impl>(options)) {}
WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::tryPost(std::function<void()> job) {
  Impl& p = *impl_;
  if (p.options.maxQueued > 0) {
    // Running jobs count as pending too: 4 threads with maxQueued 10 admit 14 jobs, and the 15th
    // finds 14 pending and is refused. A maxQueued of 0 skips the check and the counting.
    const size_t limit = p.threads.size() + p.options.maxQueued;
    // Counting before checking keeps two posters from both taking the last place; the one that
    // finds the pool full takes its count back.
    if (p.pending.fetch_add(1, std::memory_order_relaxed) >= limit) {
      p.pending.fetch_sub(1, std::memory_order_relaxed);
      if (p.refused) p.refused->Increment();
      return false;
    }
    job = [&p, job = std::move(job)] {
      job();
      p.pending.fetch_sub(1, std::memory_order_relaxed);
    };
  }
  if (p.queueWait) {
    p.queued.fetch_add(1, std::memory_order_relaxed);
    // Wraps the counting layer, so the wait is observed before the job starts and its run time is
    // not part of it.
    job = [&p, job = std::move(job), posted = std::chrono::steady_clock::now()] {
      p.queued.fetch_sub(1, std::memory_order_relaxed);
      p.queueWait->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count());
      job();
    };
  }
  asio::post(p.ioc, std::move(job));
  return true;
}

void WorkerPool::join() {
  // Without this run would never return and the joins below would block forever. The joinable test
  // lets the destructor repeat an earlier join.
  impl_->work.reset();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

}  // namespace http
