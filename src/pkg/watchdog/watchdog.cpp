/*
 * Records when each loop last beat and decides under one lock which beat may ping.
 */
#include "pkg/watchdog/watchdog.h"

#include <algorithm>

namespace watchdog {

Watchdog::Watchdog(std::chrono::microseconds interval, std::function<void()> ping, Clock now)
    : interval_(interval), ping_(std::move(ping)), now_(std::move(now)) {}

size_t Watchdog::addLoop() {
  std::lock_guard lock(mu_);
  beats_.push_back(now_());
  return beats_.size() - 1;
}

void Watchdog::beat(size_t slot) {
  const auto now = now_();
  {
    std::lock_guard lock(mu_);
    beats_.at(slot) = now;
    if (now - lastPing_ < beatEvery() || !allFresh(now)) return;
    lastPing_ = now;
  }
  // Runs outside the lock so that a slow ping does not hold up other loops; lastPing_ is already
  // set, so they do not ping as well.
  ping_();
}

bool Watchdog::allFresh(std::chrono::steady_clock::time_point now) {
  return std::ranges::all_of(beats_, [&](auto beaten) { return now - beaten < interval_ / 2; });
}

}  // namespace watchdog
