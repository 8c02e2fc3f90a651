// Process entry: options, configuration, start-up order, signals and shutdown.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/options.h"
#include "app/service_manager.h"
#include "config/config.h"
#include "pkg/output/console.h"
#include "pkg/output/log_sink.h"

namespace {

[[noreturn]] void fatal(const output::Console& console, const std::string& text) {
  console.line("✗ " + text);
  output::LogSink::stdoutSink().flush();
  std::_Exit(1);
}

// Every connection holds a descriptor, and the usual soft limit (1024) is far below the thousands of
// keep-alive clients the server must hold: take what the hard limit allows.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken from a queue by the main thread only; every thread inherits this mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

  const output::Console& console = output::Console::standardError();
  auto cli = app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cli.exit) {
    console.write(cli.message);
    return cli.exitStatus;
  }

  auto cfg = config::Load(cli.options.configPath);
  if (!cfg) fatal(console, "加载配置失败: " + cfg.error());
  if (!cfg->LoadedFrom().empty())
    console.line("✓ 配置文件: " + cfg->LoadedFrom());
  else
    console.line("! 未找到配置文件，使用默认值与环境变量");
  // Tokens signed with an empty key could be forged by anyone.
  if (cfg->jwt.secret.empty()) fatal(console, "加载配置失败: jwt.secret 为空");

  auto started =
      app::App::Start(*cfg, console, [&console](const std::string& line) { fatal(console, line); });
  if (!started) fatal(console, started.error());
  auto& application = *started;
  // Ready once every listener has bound: each call waits for its own.
  (void)application->publicPort();
  (void)application->feedPort();
  (void)application->metricsPort();
  app::notifyServiceManager("READY=1");

  int received = 0;
  sigwait(&stopSignals, &received);
  app::notifyServiceManager("STOPPING=1");
  application->Shutdown();
  // Requests still running after a time-out are cut off with the process.
  std::_Exit(0);
}
