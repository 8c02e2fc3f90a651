#pragma once

#include <prometheus/counter.h>
#include <prometheus/histogram.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/threadslot/threadslot.h"

namespace metrics {

/// Cells a series is counted in: a thread counts in the cell of its slot (threadslot::mine), so that
/// threads that count at once never write the same cache line.
inline constexpr size_t kCells = threadslot::kSlots;

/// A counter series counted in cells, which reach the Prometheus series at each scrape (fold).
class CellCounter {
 public:
  explicit CellCounter(prometheus::Counter& series) : series_(series) {}
  void add(uint64_t n = 1) { cells_[threadslot::here()].value.fetch_add(n, std::memory_order_relaxed); }
  /// Moves what was counted since the last fold into the series; one caller at a time.
  void fold();

 private:
  struct alignas(64) Cell {
    std::atomic<uint64_t> value{0};
  };
  prometheus::Counter& series_;
  std::array<Cell, kCells> cells_{};
  uint64_t folded_ = 0;
};

/// A histogram series counted in cells, likewise: bucket counts and the sum (in nanoseconds, so that
/// it adds exactly), moved into the series at each scrape.
class CellHistogram {
 public:
  CellHistogram(prometheus::Histogram& series, std::vector<double> bounds);
  void observe(double value);
  /// As CellCounter::fold.
  void fold();

 private:
  struct alignas(64) Cell {
    std::unique_ptr<std::atomic<uint64_t>[]> buckets;  // bounds.size() + 1, the last for +Inf
    std::atomic<uint64_t> sumNanos{0};
  };
  prometheus::Histogram& series_;
  const std::vector<double> bounds_;
  std::array<Cell, kCells> cells_;
  std::vector<uint64_t> folded_;  // per bucket
  uint64_t foldedNanos_ = 0;
};

}  // namespace metrics
