#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace http {

/// Writes whole lines to a stream from a background thread, so that a slow terminal or pipe
/// never holds up a request. Past a bounded backlog, writers wait (nothing is dropped).
class LogSink {
 public:
  explicit LogSink(std::FILE* out);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  void write(std::string text);
  /// Blocks until everything queued so far has been written.
  void flush();
  bool isTerminal() const { return terminal_; }

  static LogSink& stdoutSink();

 private:
  void run();
  static constexpr size_t kMaxBacklogBytes = 16 << 20;
  static constexpr size_t kWakeBytes = 64 << 10;
  static constexpr std::chrono::milliseconds kFlushInterval{10};
  std::FILE* out_;
  bool terminal_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace http
