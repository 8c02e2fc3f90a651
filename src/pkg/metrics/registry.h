#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/metrics/cells.h"

namespace metrics {

/// The families every measured part of the service adds its figures to, and their exposition.
/// What every request counts goes into cell series (cellCounter, cellHistogram), which threads count
/// into without sharing memory and which reach their families at each scrape; rarer events use the
/// library's series directly. Figures that are read rather than counted (open connections, pool
/// sizes) are set by a refresher just before each scrape. Safe for use by any number of threads.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Unregisters its refresher when destroyed; a scrape in progress is waited for.
  class Refresher {
   public:
    ~Refresher();
    Refresher(const Refresher&) = delete;
    Refresher& operator=(const Refresher&) = delete;

   private:
    friend class Registry;
    Refresher(Registry* registry, uint64_t id) : registry_(registry), id_(id) {}
    Registry* registry_;
    uint64_t id_;
  };

  /// Runs `refresh` before every scrape for as long as the handle lives.
  [[nodiscard]] std::unique_ptr<Refresher> onScrape(std::function<void()> refresh);

  /// The text exposition format (version 0.0.4) of every family.
  std::string scrape();

  prometheus::Family<prometheus::Counter>& counter(const std::string& name, const std::string& help);
  prometheus::Family<prometheus::Gauge>& gauge(const std::string& name, const std::string& help);
  prometheus::Family<prometheus::Histogram>& histogram(const std::string& name, const std::string& help);

  /// The series of `family` with these labels, counted in cells; it lives as long as the registry.
  CellCounter& cellCounter(prometheus::Family<prometheus::Counter>& family, const prometheus::Labels& labels);
  CellHistogram& cellHistogram(prometheus::Family<prometheus::Histogram>& family,
                               const prometheus::Labels& labels,
                               const prometheus::Histogram::BucketBoundaries& bounds);

 private:
  prometheus::Registry families_;
  std::mutex mu_;  // guards the refreshers and the cell series, and serialises scrapes
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::function<void()>> refreshers_;
  std::vector<std::unique_ptr<CellCounter>> cellCounters_;
  std::vector<std::unique_ptr<CellHistogram>> cellHistograms_;
};

/// Bucket bounds in seconds for request, statement and queue-wait durations: 100 µs to 10 s.
const prometheus::Histogram::BucketBoundaries& durationBuckets();

}  // namespace metrics
