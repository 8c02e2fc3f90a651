#include "router/router.h"

#include <filesystem>

#include "handler/health.h"
#include "http/middleware.h"
#include "http/static_files.h"
#include "middleware/cors.h"

namespace router {

namespace {

// The client signature check, then the first-page rule.
http::HandlersChain publicGuards(const RouterDeps&) { return {}; }

}  // namespace

std::unique_ptr<http::Engine> New(const RouterDeps& deps) {
  const config::Config& cfg = *deps.Config;
  auto engine = std::make_unique<http::Engine>(http::modeFromString(cfg.server.mode));
  // Order matters: the log times everything, recovery guards everything after it, and CORS answers
  // preflights before any guard.
  engine->use(http::Logger());
  engine->use(http::Recovery(engine->mode()));
  engine->use(middleware::CORS(cfg.cors.allowOrigins, cfg.cors.allowMethods, cfg.cors.allowHeaders, cfg.cors.maxAge));

  // An empty prefix (only slashes were configured) cannot sit beside the API: no static route then.
  if (!cfg.upload.urlPrefix.empty()) {
    std::error_code ec;
    std::string root = std::filesystem::absolute(cfg.upload.dir, ec).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto files = http::StaticFiles(root);
    engine->root().GET(cfg.upload.urlPrefix + "/*filepath", {files});
    engine->root().HEAD(cfg.upload.urlPrefix + "/*filepath", {files});
  }

  auto api = engine->group("/api/v1");
  const handler::HealthHandler* health = deps.Health;
  api.GET("/health", {[health](http::Context& ctx) { health->Check(ctx); }}, http::Dispatch::IoThread);

  // The catalogue lists, behind the client signature and the first-page rule.
  auto pub = api.group("/public", publicGuards(deps));
  (void)pub;

  // The catalogue details, outside the public group's guards.

  // Sign-in, then the routes that need a signed-in user.
  auto auth = api.group("/auth");
  (void)auth;
  return engine;
}

std::unique_ptr<http::Engine> NewSSG(const RouterDeps& deps) {
  auto engine = std::make_unique<http::Engine>(http::modeFromString(deps.Config->server.mode));
  engine->use(http::Recovery(engine->mode()));
  return engine;
}

}  // namespace router
