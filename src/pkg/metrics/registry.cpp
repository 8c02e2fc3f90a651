/*
 * Hands out metric families and cell series, and renders them as text on a scrape. One mutex
 * covers the scrape and the registrations, so a refresh callback must not call onScrape,
 * cellCounter or cellHistogram, or destroy a Refresher: each would lock the mutex its own thread
 * already holds.
 */
#include "pkg/metrics/registry.h"

#include <prometheus/text_serializer.h>

namespace metrics {

// Once this returns, the callback is gone and not running, so what it captured may be destroyed
// after the handle. The registry must outlive the handle, which holds a bare pointer to it.
Registry::Refresher::~Refresher() {
  std::lock_guard lock(registry_->mu_);
  registry_->refreshers_.erase(id_);
}

std::unique_ptr<Registry::Refresher> Registry::onScrape(std::function<void()> refresh) {
  std::lock_guard lock(mu_);
  // Ids only go up and the map is ordered by them, so refreshers run in the order they were
  // registered.
  const uint64_t id = nextId_++;
  refreshers_.emplace(id, std::move(refresh));
  return std::unique_ptr<Refresher>(new Refresher(this, id));
}

std::string Registry::scrape() {
  std::lock_guard lock(mu_);
  // Refreshing and folding come before Collect, or the text would show the figures of the previous
  // scrape.
  for (auto& [id, refresh] : refreshers_) refresh();
  for (auto& c : cellCounters_) c->fold();
  for (auto& h : cellHistograms_) h->fold();
  return prometheus::TextSerializer().Serialize(families_.Collect());
}

// Adding a family that exists returns it, so parts built twice (tests, two listeners) share it.
prometheus::Family<prometheus::Counter>& Registry::counter(const std::string& name, const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(families_);
}

prometheus::Family<prometheus::Gauge>& Registry::gauge(const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(families_);
}

prometheus::Family<prometheus::Histogram>& Registry::histogram(const std::string& name,
                                                               const std::string& help) {
  return prometheus::BuildHistogram().Name(name).Help(help).Register(families_);
}

CellCounter& Registry::cellCounter(prometheus::Family<prometheus::Counter>& family,
                                   const prometheus::Labels& labels) {
  auto& series = family.Add(labels);
  std::lock_guard lock(mu_);
  // The vector holds pointers, so the returned reference stays valid when it grows.
  return *cellCounters_.emplace_back(std::make_unique<CellCounter>(series));
}

CellHistogram& Registry::cellHistogram(prometheus::Family<prometheus::Histogram>& family,
                                       const prometheus::Labels& labels,
                                       const prometheus::Histogram::BucketBoundaries& bounds) {
  auto& series = family.Add(labels, bounds);
  std::lock_guard lock(mu_);
  // The same bounds go to the series and the cells, because fold hands its increments over by
  // bucket position.
  return *cellHistograms_.emplace_back(std::make_unique<CellHistogram>(series, bounds));
}

const prometheus::Histogram::BucketBoundaries& durationBuckets() {
  // Kept ascending for the binary search in observe; 0.003 is counted under 0.005.
  static const prometheus::Histogram::BucketBoundaries kBuckets{
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 10};
  return kBuckets;
}

}  // namespace metrics
