#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace watchdog {

/// Keeps a service manager's watchdog fed only while every event loop of the process turns. Each loop
/// registers a slot and beats it from its own thread; a beat passes the news on (WATCHDOG=1) once
/// every slot has beaten within half the interval, at most every quarter of it. A loop that hangs stops
/// the pings, and the manager restarts the process once the interval has passed.
class Watchdog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Watchdog(std::chrono::microseconds interval, std::function<void()> ping,
           Clock now = std::chrono::steady_clock::now);

  /// How often a loop should beat.
  std::chrono::microseconds beatEvery() const { return interval_ / 4; }
  /// A slot for one loop, fresh as of now. Safe from any thread.
  size_t addLoop();
  /// The loop of `slot` is turning; may ping. Safe from any thread.
  void beat(size_t slot);

 private:
  bool allFresh(std::chrono::steady_clock::time_point now);

  const std::chrono::microseconds interval_;
  const std::function<void()> ping_;
  const Clock now_;
  std::mutex mu_;  // slots and the last ping; a beat is a few times a second per loop
  std::vector<std::chrono::steady_clock::time_point> beats_;
  std::chrono::steady_clock::time_point lastPing_{};
};

}  // namespace watchdog
