#include "pkg/output/log_sink.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace output {

LogSink::LogSink(std::FILE* out, size_t maxBacklogBytes)
    : out_(out),
      terminal_(isatty(fileno(out)) == 1),
      maxBacklogBytes_(maxBacklogBytes),
      thread_([this] { run(); }) {
  // Started by whichever thread logs first, whose name it would otherwise keep: named before any line
  // is queued.
  ::pthread_setname_np(thread_.native_handle(), "log-writer");
}

LogSink::~LogSink() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogSink::write(std::string text) {
  Slot& slot = slots_[threadslot::mine()];
  std::unique_lock lock(slot.mu);
  // Waiting here would hand a stalled output on to every thread that logs, I/O threads included.
  if (dropping_.load(std::memory_order_relaxed) || slot.pending.size() >= maxBacklogBytes_) {
    dropping_.store(true, std::memory_order_relaxed);
    droppedSinceNotice_.fetch_add(1, std::memory_order_relaxed);
    droppedTotal_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  slot.pending += text;
  // The writer wakes by itself every few milliseconds; waking it for every line would cost a
  // system call per request.
  const bool wake = slot.pending.size() >= kWakeBytes;
  lock.unlock();
  if (wake) wake_.notify_one();
}

bool LogSink::allEmpty() {
  for (Slot& slot : slots_) {
    std::lock_guard lock(slot.mu);
    if (!slot.pending.empty()) return false;
  }
  return true;
}

void LogSink::flush() {
  std::unique_lock lock(mu_);
  wake_.notify_one();
  drained_.wait(lock, [this] { return !writing_ && !dropping_.load() && allEmpty(); });
}

uint64_t LogSink::dropped() const { return droppedTotal_.load(std::memory_order_relaxed); }

std::unique_ptr<metrics::Registry::Refresher> LogSink::attachMetrics(metrics::Registry& registry) const {
  auto& lines = registry
                    .counter("catalogue_log_lines_dropped_total",
                             "Log lines dropped because the output could not keep up")
                    .Add({});
  // A counter is only ever raised; scrapes run one at a time, so nothing else moves it in between.
  return registry.onScrape([this, &lines] {
    const double behind = static_cast<double>(dropped()) - lines.Value();
    if (behind > 0) lines.Increment(behind);
  });
}

bool LogSink::collect() {
  bool any = false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    std::lock_guard lock(slot.mu);
    if (slot.pending.empty()) continue;
    // The slot gets the batch's storage back, emptied, so that neither side allocates again.
    batches_[i].swap(slot.pending);
    any = true;
  }
  return any;
}

void LogSink::run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait_for(lock, kFlushInterval);
    const bool stopping = stop_;
    if (!collect()) {
      if (dropping_.load()) {
        // Everything accepted before the first dropped line is out: say what is missing, then go on.
        batches_[0] = fmt::format("! 日志输出阻塞，丢弃了 {} 行\n", droppedSinceNotice_.exchange(0));
        dropping_.store(false);
      } else {
        drained_.notify_all();
        if (stopping) break;
        continue;
      }
    }
    writing_ = true;
    lock.unlock();
    for (std::string& batch : batches_) {
      if (batch.empty()) continue;
      std::fwrite(batch.data(), 1, batch.size(), out_);
      batch.clear();
    }
    std::fflush(out_);
    lock.lock();
    writing_ = false;
    drained_.notify_all();
  }
}

LogSink& LogSink::stdoutSink() {
  // Never destroyed: request threads may still log while the process exits.
  static LogSink* sink = new LogSink(stdout);
  return *sink;
}

}  // namespace output
