#include "pkg/output/log_sink.h"

#include <fmt/format.h>
#include <unistd.h>

namespace output {

LogSink::LogSink(std::FILE* out, size_t maxBacklogBytes)
    : out_(out),
      terminal_(isatty(fileno(out)) == 1),
      maxBacklogBytes_(maxBacklogBytes),
      thread_([this] { run(); }) {}

LogSink::~LogSink() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogSink::write(std::string text) {
  std::unique_lock lock(mu_);
  // Waiting here would hand a stalled output on to every thread that logs, I/O threads included.
  if (dropping_ || pending_.size() >= maxBacklogBytes_) {
    dropping_ = true;
    ++droppedSinceNotice_;
    ++droppedTotal_;
    return;
  }
  pending_ += text;
  // The writer wakes by itself every few milliseconds; waking it for every line would cost a
  // system call per request.
  bool wake = pending_.size() >= kWakeBytes;
  lock.unlock();
  if (wake) wake_.notify_one();
}

void LogSink::flush() {
  std::unique_lock lock(mu_);
  wake_.notify_one();
  drained_.wait(lock, [this] { return pending_.empty() && !writing_ && !dropping_; });
}

uint64_t LogSink::dropped() const {
  std::lock_guard lock(mu_);
  return droppedTotal_;
}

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

void LogSink::run() {
  std::string batch;
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait_for(lock, kFlushInterval, [this] { return stop_ || pending_.size() >= kWakeBytes; });
    if (dropping_ && pending_.empty()) {
      // Everything accepted before the first dropped line is out: say what is missing, then go on.
      pending_ = fmt::format("! 日志输出阻塞，丢弃了 {} 行\n", droppedSinceNotice_);
      droppedSinceNotice_ = 0;
      dropping_ = false;
    }
    if (pending_.empty()) {
      if (stop_) break;
      continue;
    }
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    std::fwrite(batch.data(), 1, batch.size(), out_);
    std::fflush(out_);
    batch.clear();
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
