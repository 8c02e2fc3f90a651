#include "app/app.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "app/service_manager.h"
#include "cache/store.h"
#include "database/db.h"
#include "handler/article.h"
#include "handler/auth.h"
#include "handler/brand.h"
#include "handler/favorite.h"
#include "handler/health.h"
#include "handler/history.h"
#include "handler/ops.h"
#include "handler/ssg.h"
#include "handler/street_snap.h"
#include "http/route_tree.h"
#include "http/server.h"
#include "pkg/hashid/hashid.h"
#include "pkg/jwt/jwt.h"
#include "pkg/metrics/registry.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/output/log_sink.h"
#include "pkg/watchdog/watchdog.h"
#include "repository/article.h"
#include "repository/brand.h"
#include "repository/favorite.h"
#include "repository/history.h"
#include "repository/refresh_token.h"
#include "repository/street_snap.h"
#include "repository/user.h"
#include "router/router.h"
#include "service/article.h"
#include "service/auth.h"
#include "service/brand.h"
#include "service/favorite.h"
#include "service/history.h"
#include "service/index.h"
#include "service/street_snap.h"
#include "service/token_retention.h"

namespace app {

namespace {

// The access-token lifetime is bounded so that an absurd setting cannot overflow the clock arithmetic.
constexpr int64_t kMaxTokenHours = int64_t{10} * 365 * 24;
// HMAC-SHA256 keys shorter than its 32-byte output are within reach of offline guessing from one token.
constexpr size_t kMinJwtSecretBytes = 32;

// Hands memory that requests freed back to the system now and then. The allocator keeps freed pages
// inside its per-thread arenas, so under load the resident size creeps up with fragmentation although
// the memory in use does not; trimming keeps the resident size close to what is really in use.
std::jthread startMemoryTrimmer(std::chrono::milliseconds period) {
  return std::jthread([period](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    while (!wake.wait_for(lock, stop, period, [&stop] { return stop.stop_requested(); })) ::malloc_trim(0);
  });
}
constexpr std::chrono::seconds kTrimPeriod{10};

// Long-expired refresh tokens leave the table: a first pass within a minute of the start, at a random
// moment so that replicas started together seldom run at once, then about hourly. A pass that fails
// (the database away, a conflict with another replica's) is simply run again at the next turn.
std::jthread startTokenRetention(std::shared_ptr<service::TokenRetention> retention,
                                 const output::Console& console) {
  return std::jthread([retention = std::move(retention), &console](std::stop_token stop) {
    std::mt19937_64 random(std::random_device{}());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancel] { cancel->store(true); });
    const call::Context ctx(cancel);
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    std::chrono::seconds wait(5 + random() % 55);
    while (!wake.wait_for(lock, stop, wait, [&stop] { return stop.stop_requested(); })) {
      if (auto removed = retention->runOnce(ctx); !removed && !stop.stop_requested())
        console.line("! 清理过期刷新令牌失败: " + removed.error().message);
      wait = std::chrono::seconds(50 * 60 + random() % 600);
    }
  });
}

// The cores this process may run on (its affinity, which a container or a unit may narrow), not the
// machine's.
size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

// Password checks run on a pool of their own, about a thread per core, at a lower priority than the
// threads that serve requests: a flood of sign-ins then slows sign-in only. Past a short queue,
// sign-in is refused at once rather than held.
http::WorkerPool::Options signInPool(metrics::Registry* metrics) {
  const size_t threads = usableCores();
  return {
      .threads = threads, .maxQueued = 8 * threads, .niceness = 10, .metrics = metrics, .name = "sign_in"};
}

// Readiness pings one at a time on a thread of their own; a check that finds two waiting is answered
// at once.
constexpr http::WorkerPool::Options kProbePool{.threads = 1, .maxQueued = 1};
constexpr std::chrono::seconds kReadyPingLimit{1};

// Bounded so that an absurd setting cannot overflow the clock.
std::chrono::milliseconds seconds(int64_t s) {
  return std::chrono::seconds(std::clamp<int64_t>(s, 0, int64_t{10} * 365 * 24 * 3600));
}

http::ServerOptions listenerOptions(const config::ServerConfig& c, std::string host, std::string port,
                                    size_t ioThreads, std::shared_ptr<const netaddr::RangeSet> trustedProxies,
                                    watchdog::Watchdog* watchdog, metrics::Registry* metrics = nullptr,
                                    std::string listener = {}) {
  return {.host = std::move(host),
          .port = std::move(port),
          .maxBodyBytes = static_cast<size_t>(c.maxBodyBytes),
          .ioThreads = ioThreads,
          .headerTimeout = seconds(c.headerTimeout),
          .bodyTimeout = seconds(c.bodyTimeout),
          .sendTimeout = seconds(c.sendTimeout),
          .idleTimeout = seconds(c.idleTimeout),
          .minBodyRate = static_cast<uint64_t>(c.minBodyRate),
          .minSendRate = static_cast<uint64_t>(c.minSendRate),
          .maxConnections = static_cast<size_t>(c.maxConnections),
          .maxConnectionsPerAddress = static_cast<size_t>(c.maxConnectionsPerAddress),
          .trustedProxies = std::move(trustedProxies),
          .metrics = metrics,
          .listener = std::move(listener),
          .watchdog = watchdog};
}

struct ServerTask {
  std::unique_ptr<http::Server> server;
  std::thread thread;
  std::promise<uint16_t> listening;
  std::shared_future<uint16_t> port;
};

}  // namespace

struct App::Impl {
  config::Config cfg;
  const output::Console* console = nullptr;
  FatalHandler onFatal;
  // First: every part below may count into it until it goes. Null when server.metrics_port is "0".
  std::unique_ptr<metrics::Registry> metrics;
  std::unique_ptr<metrics::Registry::Refresher> droppedLines;  // the process's log sink outlives the registry
  // Before the servers, whose I/O threads beat it. Null when no service manager watches the process.
  std::unique_ptr<watchdog::Watchdog> watchdog;
  std::atomic<bool> stopping{false};

  std::shared_ptr<database::Db> db;
  std::unique_ptr<jwt::Manager> jwt;
  std::unique_ptr<handler::ArticleHandler> article;
  std::unique_ptr<handler::BrandHandler> brand;
  std::unique_ptr<handler::StreetSnapHandler> streetSnap;
  std::unique_ptr<handler::AuthHandler> auth;
  std::unique_ptr<handler::FavoriteHandler> favorite;
  std::unique_ptr<handler::HistoryHandler> history;
  handler::HealthHandler health;
  std::unique_ptr<handler::SSGHandler> ssg;
  std::unique_ptr<cache::Store> cache;
  std::unique_ptr<http::Engine> publicEngine;
  std::unique_ptr<http::Engine> feedEngine;
  std::unique_ptr<http::WorkerPool> signIn;
  std::unique_ptr<handler::OpsHandler> ops;
  std::unique_ptr<http::Engine> opsEngine;
  std::unique_ptr<http::WorkerPool> probes;
  ServerTask publicServer;
  ServerTask feedServer;
  ServerTask opsServer;
  std::jthread trimmer;    // stopped and joined on destruction
  std::jthread retention;  // likewise; stopped before the database closes

  // Starts a listener on a task of its own; `cannotListen` gets the reason when it cannot bind.
  void run(ServerTask& task, http::ServerOptions options, const http::Engine& engine, std::string startLine,
           std::function<void(const std::string&)> cannotListen) {
    task.server = std::make_unique<http::Server>(engine, std::move(options));
    task.port = task.listening.get_future().share();
    task.thread =
        std::thread([this, &task, startLine = std::move(startLine), cannotListen = std::move(cannotListen)] {
          if (auto listened = task.server->listen(); !listened) {
            task.listening.set_value(0);
            cannotListen(listened.error());
            return;
          }
          console->line(startLine);
          task.listening.set_value(task.server->port());
          task.server->serve();
        });
  }
  std::function<void(const std::string&)> fatal(std::string prefix) {
    return [this, prefix = std::move(prefix)](const std::string& why) { onFatal(prefix + why); };
  }

  // The operations listener: metrics, liveness and readiness, on its own port and threads.
  void startOps(std::shared_ptr<const netaddr::RangeSet> proxies) {
    ops = std::make_unique<handler::OpsHandler>(*metrics, [this]() -> std::optional<std::string> {
      if (stopping) return "shutting down";
      if (auto pinged = db->probe(kReadyPingLimit); !pinged) return "database: " + pinged.error().message;
      return std::nullopt;
    });
    probes = std::make_unique<http::WorkerPool>(kProbePool);
    router::RouterDeps deps;
    deps.Config = &cfg;
    deps.Ops = ops.get();
    deps.ProbePool = probes.get();
    opsEngine = router::NewOps(deps);
    // A configuration written before this listener existed never named its port: that the default
    // is taken (by a second server on the host, say) must not stop a server that started before.
    auto cannotListen = cfg.MetricsPortSet() ? fatal("运维服务启动失败: ") : [this](const std::string& why) {
      console->line("! server.metrics_port 未设置, 默认端口已被占用 (" + why +
                    "): 运维服务 (/metrics /livez /readyz) 未启动");
    };
    run(opsServer,
        listenerOptions(cfg.server, cfg.server.metricsHost, cfg.server.metricsPort, 1, std::move(proxies),
                        watchdog.get()),
        *opsEngine,
        "📈 运维服务已启动: http://localhost:" + cfg.server.metricsPort + "/metrics (/livez /readyz)",
        std::move(cannotListen));
  }
};

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() {
  if (impl_->signIn) impl_->signIn->join();
  if (impl_->probes) impl_->probes->join();
  for (ServerTask* t : {&impl_->publicServer, &impl_->feedServer, &impl_->opsServer})
    if (t->thread.joinable()) t->thread.join();
}

std::expected<std::unique_ptr<App>, std::string> App::Start(const config::Config& cfg,
                                                            const output::Console& console,
                                                            FatalHandler onFatal) {
  std::unique_ptr<App> app(new App());
  Impl& s = *app->impl_;
  s.cfg = cfg;
  s.console = &console;
  s.onFatal = std::move(onFatal);

  if (s.cfg.server.metricsPort != "0") s.metrics = std::make_unique<metrics::Registry>();
  // Under a service manager's watchdog, every I/O thread of the three listeners must keep turning.
  if (const auto interval = watchdogInterval(); interval.count() > 0)
    s.watchdog = std::make_unique<watchdog::Watchdog>(interval, [] { notifyServiceManager("WATCHDOG=1"); });

  // Parsed once: every request of both listeners reads the same set.
  auto trusted = netaddr::RangeSet::parse(s.cfg.server.trustedProxies);
  if (!trusted) return std::unexpected("server.trusted_proxies: " + trusted.error());
  auto proxies = std::make_shared<const netaddr::RangeSet>(std::move(*trusted));

  if (s.metrics) s.droppedLines = output::LogSink::stdoutSink().attachMetrics(*s.metrics);
  auto db = database::New(s.cfg.database);
  if (!db) return std::unexpected(db.error().message);
  s.db = std::move(*db);
  if (s.metrics) s.db->attachMetrics(*s.metrics);
  console.line("✓ MySQL 已连接: " + s.cfg.database.Addr());

  std::error_code ec;
  std::filesystem::path uploadDir = std::filesystem::absolute(s.cfg.upload.dir, ec);
  if (ec) uploadDir.clear();
  std::filesystem::create_directories(uploadDir, ec);
  if (ec || !std::filesystem::is_directory(uploadDir))
    return std::unexpected(fmt::format("创建上传目录失败: mkdir {}: {}", uploadDir.string(),
                                       ec ? ec.message() : std::string("not a directory")));
  std::filesystem::permissions(uploadDir, std::filesystem::perms(0755), ec);
  console.line(
      fmt::format("✓ 静态资源: {} → {}", s.cfg.upload.urlPrefix, uploadDir.lexically_normal().string()));

  hashid::SetFallbackSalt(s.cfg.server.hashidFallbackSalt);
  hashid::Init(s.cfg.server.hashidSecret);
  if (hashid::UsingEmptyKey())
    console.line("! HASHID_SECRET 与 HASHID_FALLBACK_SALT 均为空: 公开 ID 的密钥由空串派生，任何人都能推算");
  if (s.cfg.jwt.secret.size() < kMinJwtSecretBytes)
    console.line(
        fmt::format("! jwt.secret 短于 {} 字节: 令牌签名密钥过短，易被暴力破解", kMinJwtSecretBytes));

  auto articles = repository::NewArticleRepository(s.db);
  auto brands = repository::NewBrandRepository(s.db);
  auto users = repository::NewUserRepository(s.db);
  auto streetSnaps = repository::NewStreetSnapRepository(s.db);
  auto refreshTokens = repository::NewRefreshTokenRepository(s.db);
  auto favorites = repository::NewFavoriteRepository(s.db);
  auto history = repository::NewHistoryRepository(s.db);

  const int64_t accessHours = std::min(s.cfg.jwt.expireHours, kMaxTokenHours);
  s.jwt = std::make_unique<jwt::Manager>(s.cfg.jwt.secret, std::chrono::hours(accessHours));

  auto articleService = service::NewArticleService(articles);
  auto brandService = service::NewBrandService(brands);
  auto indexService = service::NewIndexService(brands);
  auto streetSnapService = service::NewStreetSnapService(streetSnaps);
  auto throttle = std::make_shared<service::LoginThrottle>(
      service::LoginLimits{.maxPerAccount = s.cfg.auth.maxFailedLogins,
                           .maxPerAddress = s.cfg.auth.maxFailedLoginsPerAddress,
                           .window = std::chrono::seconds(s.cfg.auth.failedLoginWindow)});
  if (s.metrics) throttle->attachMetrics(*s.metrics);
  auto authService =
      service::NewAuthService(users, refreshTokens, *s.jwt, accessHours * 3600, s.cfg.jwt.refreshExpireHours,
                              std::chrono::system_clock::now, {.throttle = std::move(throttle)});
  auto favoriteService = service::NewFavoriteService(favorites);
  auto historyService = service::NewHistoryService(history);

  s.article = handler::NewArticleHandler(articleService);
  s.brand = handler::NewBrandHandler(brandService);
  s.streetSnap = handler::NewStreetSnapHandler(streetSnapService);
  s.auth = handler::NewAuthHandler(authService);
  s.favorite = handler::NewFavoriteHandler(favoriteService);
  s.history = handler::NewHistoryHandler(historyService);

  if (s.cfg.cache.catalogueTtlMs > 0) {
    s.cache = std::make_unique<cache::Store>(std::chrono::milliseconds(s.cfg.cache.catalogueTtlMs),
                                             static_cast<size_t>(s.cfg.cache.maxBytes));
    if (s.metrics) s.cache->attachMetrics(*s.metrics);
    console.line(
        fmt::format("✓ 目录缓存: {} ms, 至多 {} 字节", s.cfg.cache.catalogueTtlMs, s.cfg.cache.maxBytes));
  }

  router::RouterDeps deps;
  deps.Config = &s.cfg;
  deps.Cache = s.cache.get();
  deps.JWT = s.jwt.get();
  deps.Article = s.article.get();
  deps.Brand = s.brand.get();
  deps.StreetSnap = s.streetSnap.get();
  deps.Auth = s.auth.get();
  deps.Favorite = s.favorite.get();
  deps.History = s.history.get();
  deps.Health = &s.health;
  s.signIn = std::make_unique<http::WorkerPool>(signInPool(s.metrics.get()));
  deps.SignInPool = s.signIn.get();
  s.publicEngine = router::New(deps);
  s.run(s.publicServer,
        listenerOptions(
            s.cfg.server, "", s.cfg.server.port,
            s.cfg.server.ioThreads > 0 ? static_cast<size_t>(s.cfg.server.ioThreads) : usableCores(), proxies,
            s.watchdog.get(), s.metrics.get(), "public"),
        *s.publicEngine, "🚀 公开服务已启动: http://localhost:" + s.cfg.server.port,
        s.fatal("公开服务启动失败: "));

  // The feed uses the same service instances as the public server.
  s.ssg = handler::NewSSGHandler(brandService, indexService, streetSnapService);
  router::RouterDeps feedDeps;
  feedDeps.Config = &s.cfg;
  feedDeps.SSG = s.ssg.get();
  feedDeps.Cache = s.cache.get();
  s.feedEngine = router::NewSSG(feedDeps);
  s.run(s.feedServer,
        listenerOptions(s.cfg.server, s.cfg.server.ssgHost, s.cfg.server.ssgPort, 1, proxies,
                        s.watchdog.get(), s.metrics.get(), "feed"),
        *s.feedEngine,
        "🔒 SSG 内部服务已启动: http://localhost:" + s.cfg.server.ssgPort + " (仅构建期/回环可达)",
        s.fatal("SSG 内部服务启动失败: "));
  if (s.metrics) s.startOps(proxies);
  s.trimmer = startMemoryTrimmer(kTrimPeriod);
  if (s.cfg.auth.refreshTokenRetention > 0) {
    auto retention = std::make_shared<service::TokenRetention>(
        refreshTokens,
        service::TokenRetention::Options{.retention = std::chrono::days(s.cfg.auth.refreshTokenRetention)});
    if (s.metrics) retention->attachMetrics(*s.metrics);
    s.retention = startTokenRetention(std::move(retention), console);
  }
  return app;
}

uint16_t App::publicPort() { return impl_->publicServer.port.get(); }
uint16_t App::feedPort() { return impl_->feedServer.port.get(); }
uint16_t App::metricsPort() { return impl_->metrics ? impl_->opsServer.port.get() : 0; }

void App::Shutdown() {
  Impl& s = *impl_;
  s.console->line("→ 正在关闭服务 ...");
  s.stopping = true;  // readiness fails from now on, so that balancers move traffic away
  // Bounded so that an absurd setting cannot overflow the clock.
  int64_t seconds = std::min<int64_t>(s.cfg.server.shutdownTimeout, int64_t{10} * 365 * 24 * 3600);
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::seconds limit(seconds);
  const auto deadline = start + limit;
  if (auto r = s.publicServer.server->shutdown(start, limit); !r)
    s.console->line("! 公开服务优雅关闭超时: " + r.error());
  if (auto r = s.feedServer.server->shutdown(start, limit); !r)
    s.console->line("! SSG 内部服务优雅关闭超时: " + r.error());
  // Last, so that probes see the shutdown until the other listeners have gone.
  if (s.opsServer.server)
    if (auto r = s.opsServer.server->shutdown(start, limit); !r)
      s.console->line("! 运维服务优雅关闭超时: " + r.error());
  s.console->line("✓ 服务已停止");
  s.retention = {};  // joins: no statement of it outlives the database
  // Statements of requests cut off by the deadline are not waited for either.
  if (auto closed = database::Close(s.db, deadline); !closed)
    s.console->line("! 关闭数据库连接失败: " + closed.error().message);
  // The request and SQL logs are written in the background: nothing written so far may be lost.
  output::LogSink::stdoutSink().flush();
}

}  // namespace app
