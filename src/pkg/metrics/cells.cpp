/*
 * Counts observations in per-slot atomic cells and carries them into the Prometheus series on
 * fold. Counting touches a single cell with relaxed atomics, while a fold adds up the cells and
 * passes on only the growth since the fold before. The folded totals are plain integers, so two
 * folds of one object must not overlap.
 */
#include "pkg/metrics/cells.h"

#include <algorithm>
#include <cmath>

namespace metrics {

void CellCounter::fold() {
  uint64_t total = 0;
  // Cells are not reset: with 10 folded earlier and a total of 13 now, the series rises by 3.
  for (const Cell& c : cells_) total += c.value.load(std::memory_order_relaxed);
  if (total > folded_) series_.Increment(static_cast<double>(total - folded_));
  folded_ = total;
}

CellHistogram::CellHistogram(prometheus::Histogram& series, std::vector<double> bounds)
    : series_(series), bounds_(std::move(bounds)), folded_(bounds_.size() + 1, 0) {
  for (Cell& c : cells_) {
    c.buckets = std::make_unique<std::atomic<uint64_t>[]>(bounds_.size() + 1);
    for (size_t i = 0; i <= bounds_.size(); ++i) c.buckets[i].store(0, std::memory_order_relaxed);
  }
}

// With bounds {0.1, 0.5}, 0.1 lands in bucket 0, 0.3 in bucket 1 and 2.0 in bucket 2, the extra
// one past the bounds.
void CellHistogram::observe(double value) {
  Cell& c = cells_[threadslot::here()];
  // The first bucket whose bound is at least the value, as the library counts it.
  const size_t bucket =
      static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  c.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  // 0.0025 s adds 2500000; a negative value is counted in a bucket but adds nothing to the sum.
  c.sumNanos.fetch_add(static_cast<uint64_t>(std::llround(std::max(value, 0.0) * 1e9)),
                       std::memory_order_relaxed);
}

void CellHistogram::fold() {
  std::vector<double> increments(bounds_.size() + 1, 0);
  bool any = false;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    uint64_t total = 0;
    for (const Cell& c : cells_) total += c.buckets[i].load(std::memory_order_relaxed);
    increments[i] = static_cast<double>(total - folded_[i]);
    any = any || total != folded_[i];
    folded_[i] = total;
  }
  uint64_t nanos = 0;
  for (const Cell& c : cells_) nanos += c.sumNanos.load(std::memory_order_relaxed);
  const double sum = static_cast<double>(nanos - foldedNanos_) / 1e9;
  foldedNanos_ = nanos;
  if (any) series_.ObserveMultiple(increments, sum);
}

}  // namespace metrics
