#pragma once

#include <chrono>

namespace app {

/// Tells the service manager (systemd, through NOTIFY_SOCKET) the process's state: "READY=1",
/// "STOPPING=1", "WATCHDOG=1". Does nothing when no manager asked for it.
void notifyServiceManager(const char* state);

/// The interval within which the service manager expects a watchdog ping (WATCHDOG_USEC); zero when
/// it expects none.
std::chrono::microseconds watchdogInterval();

}  // namespace app
