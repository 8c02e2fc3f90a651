#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/metrics/registry.h"
#include "pkg/threadslot/threadslot.h"

namespace output {

/// Writes whole lines to a stream from a background thread, so that a slow terminal or pipe
/// never holds up a request. Each thread queues its lines in its own slot (threadslot), so that
/// threads logging at once do not wait for each other; the writer takes every slot's lines in turn,
/// each thread's in the order it wrote them. Once a slot's backlog is full, lines are dropped whole
/// and counted until everything queued has drained; then one line says how many were lost.
class LogSink {
 public:
  static constexpr size_t kDefaultMaxBacklogBytes = 4 << 20;  ///< per slot

  explicit LogSink(std::FILE* out, size_t maxBacklogBytes = kDefaultMaxBacklogBytes);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  /// Queues text (whole lines) without waiting; drops it while the backlog is full or, after a
  /// drop, until it has drained.
  void write(std::string text);
  /// Blocks until everything queued so far has been written.
  void flush();
  bool isTerminal() const { return terminal_; }
  /// Lines dropped since the start.
  uint64_t dropped() const;
  /// Brings the dropped-lines counter in `registry` up to dropped() at each scrape. The process's sink
  /// outlives any registry, so the caller keeps the handle and ends it before the registry or the sink.
  [[nodiscard]] std::unique_ptr<metrics::Registry::Refresher> attachMetrics(
      metrics::Registry& registry) const;

  static LogSink& stdoutSink();

 private:
  // The lines queued by the threads of one slot, on cache lines of their own.
  struct alignas(64) Slot {
    std::mutex mu;
    std::string pending;
  };
  void run();
  // Moves every slot's lines into its batch; true when there were any.
  bool collect();
  bool allEmpty();
  static constexpr size_t kWakeBytes = 64 << 10;
  static constexpr std::chrono::milliseconds kFlushInterval{10};
  std::FILE* out_;
  bool terminal_;
  const size_t maxBacklogBytes_;
  std::array<Slot, threadslot::kSlots> slots_;
  std::array<std::string, threadslot::kSlots> batches_;  // the writer's, one per slot
  // Set when a line is dropped, cleared once everything queued before it has been written:
  // accepting again as soon as there is room would interleave single lines with drop notices.
  std::atomic<bool> dropping_{false};
  std::atomic<uint64_t> droppedSinceNotice_{0};
  std::atomic<uint64_t> droppedTotal_{0};
  mutable std::mutex mu_;  // the writer's state below, and its sleep
  std::condition_variable wake_;
  std::condition_variable drained_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace output
