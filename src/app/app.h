#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "pkg/output/console.h"

namespace app {

/// The running application: the database handle, the object graph and both servers.
/// The entry and the in-process tests drive it the same way.
class App {
 public:
  /// Called from a server's task with the fatal line (without its mark) when it cannot listen or serve.
  using FatalHandler = std::function<void(const std::string& line)>;

  /// Start-up from opening the database to starting both server tasks. The error is the fatal
  /// line's text, without the mark.
  static std::expected<std::unique_ptr<App>, std::string> Start(const config::Config& cfg,
                                                                const output::Console& console,
                                                                FatalHandler onFatal);
  ~App();

  /// Ports the servers are bound to (waits until each has listened; 0 when listening failed).
  uint16_t publicPort();
  uint16_t feedPort();
  /// The operations listener's port; 0 when it is off or could not listen.
  uint16_t metricsPort();

  /// Shuts both servers down within the shared time limit and closes the database handle.
  void Shutdown();

 private:
  App();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
