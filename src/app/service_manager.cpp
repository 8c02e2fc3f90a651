/*
 * Wraps libsystemd's calls, leaving its environment variables set for later calls; a failed
 * watchdog query counts as no watchdog.
 */
#include "app/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace app {

void notifyServiceManager(const char* state) { (void)::sd_notify(0, state); }

std::chrono::microseconds watchdogInterval() {
  uint64_t usec = 0;
  if (::sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

}  // namespace app
