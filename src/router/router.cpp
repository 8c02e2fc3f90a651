#include "router/router.h"

#include <filesystem>

#include "handler/article.h"
#include "handler/auth.h"
#include "handler/brand.h"
#include "handler/favorite.h"
#include "handler/health.h"
#include "handler/history.h"
#include "handler/ops.h"
#include "handler/ssg.h"
#include "handler/street_snap.h"
#include "http/middleware.h"
#include "http/static_files.h"
#include "middleware/auth.h"
#include "middleware/cache.h"
#include "middleware/client_sign.h"
#include "middleware/compress.h"
#include "middleware/conditional.h"
#include "middleware/cors.h"
#include "middleware/first_page.h"
#include "middleware/loggers.h"
#include "middleware/ssg_token.h"

namespace router {

namespace {

// The client signature check, then the first-page rule.
http::HandlersChain publicGuards(const RouterDeps& deps) {
  return {middleware::ClientSign(deps.Config->clientSign, deps.Now),
          middleware::PublicFirstPageAuth(*deps.JWT)};
}

// A catalogue route, answering conditional requests and compressing for clients that take gzip, behind
// the catalogue cache when it is on: a kept answer is served on the I/O thread, a miss in a fiber.
// Compression sits inside Conditional, which tags and revalidates the bytes sent.
void cachedGET(const http::RouterGroup& group, std::string_view path, const RouterDeps& deps,
               std::string route, middleware::AnswerDependsOn dependsOn, middleware::CacheKey key,
               http::HandlerFunc handler) {
  http::HandlerFunc conditional = middleware::Conditional(deps.Config->cache.httpMaxAge, dependsOn);
  if (!deps.Cache)
    return group.GET(path, {std::move(conditional), middleware::Compress(), std::move(handler)});
  group.GET(path,
            {std::move(conditional), middleware::Compress(), middleware::Cache(*deps.Cache, route, key),
             std::move(handler)},
            middleware::CacheProbe(*deps.Cache, route, key));
}

// Lists: the locale may come from Accept-Language, and later pages need a signed-in user.
constexpr middleware::AnswerDependsOn kList{.locale = true, .laterPages = true};
constexpr middleware::AnswerDependsOn kByLocale{.locale = true};
constexpr middleware::AnswerDependsOn kPathOnly{};

}  // namespace

std::unique_ptr<http::Engine> New(const RouterDeps& deps) {
  const config::Config& cfg = *deps.Config;
  auto engine = std::make_unique<http::Engine>(http::modeFromString(cfg.server.mode));
  // Order matters: the log times everything, recovery guards everything after it, and CORS answers
  // preflights before any guard.
  engine->use(http::Logger());
  engine->use(http::Recovery(engine->mode()));
  engine->use(
      middleware::CORS(cfg.cors.allowOrigins, cfg.cors.allowMethods, cfg.cors.allowHeaders, cfg.cors.maxAge));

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
  const handler::ArticleHandler* articles = deps.Article;
  const handler::BrandHandler* brands = deps.Brand;
  const handler::StreetSnapHandler* snaps = deps.StreetSnap;
  cachedGET(
      pub, "/runway-looks", deps, "runway-looks", kList,
      [articles](auto& ctx) { return articles->ListKey(ctx); },
      [articles](http::Context& ctx) { articles->List(ctx); });
  cachedGET(
      pub, "/brands", deps, "brands", kList, [brands](auto& ctx) { return brands->ListKey(ctx); },
      [brands](http::Context& ctx) { brands->List(ctx); });
  cachedGET(
      pub, "/street-snaps", deps, "street-snaps", kList, [snaps](auto& ctx) { return snaps->ListKey(ctx); },
      [snaps](http::Context& ctx) { snaps->List(ctx); });

  // The catalogue details, outside the public group's guards.
  cachedGET(
      api, "/public/runway-looks/:id", deps, "runway-look", kByLocale,
      [articles](auto& ctx) { return articles->DetailKey(ctx); },
      [articles](http::Context& ctx) { articles->Detail(ctx); });
  cachedGET(
      api, "/public/street-snaps/:id", deps, "street-snap", kPathOnly,
      [snaps](auto& ctx) { return snaps->DetailKey(ctx); },
      [snaps](http::Context& ctx) { snaps->Detail(ctx); });

  // Sign-in, then the routes that need a signed-in user.
  auto auth = api.group("/auth", {middleware::PrivateAnswers(), middleware::Compress()});
  const handler::AuthHandler* sessions = deps.Auth;
  const handler::FavoriteHandler* favorites = deps.Favorite;
  const handler::HistoryHandler* history = deps.History;
  auth.POST("/login", {[sessions](http::Context& ctx) { sessions->Login(ctx); }},
            {deps.SignInPool, [sessions](http::Context& ctx) { sessions->Busy(ctx); }});
  auth.POST("/refresh", {[sessions](http::Context& ctx) { sessions->Refresh(ctx); }});
  auth.POST("/logout", {[sessions](http::Context& ctx) { sessions->Logout(ctx); }});
  auth.POST("/logout-all", {[sessions](http::Context& ctx) { sessions->LogoutAll(ctx); }});
  const http::HandlerFunc guard = middleware::Auth(*deps.JWT);
  auth.GET("/me", {guard, [sessions](http::Context& ctx) { sessions->Me(ctx); }});
  auth.GET("/favorites", {guard, [favorites](http::Context& ctx) { favorites->List(ctx); }});
  auth.POST("/favorites", {guard, [favorites](http::Context& ctx) { favorites->Add(ctx); }});
  auth.DELETE("/favorites/:target_uid", {guard, [favorites](http::Context& ctx) { favorites->Remove(ctx); }});
  auth.POST("/favorites/check", {guard, [favorites](http::Context& ctx) { favorites->Check(ctx); }});
  auth.GET("/history", {guard, [history](http::Context& ctx) { history->List(ctx); }});
  auth.POST("/history", {guard, [history](http::Context& ctx) { history->Record(ctx); }});
  auth.DELETE("/history/:target_uid", {guard, [history](http::Context& ctx) { history->Remove(ctx); }});
  auth.DELETE("/history", {guard, [history](http::Context& ctx) { history->Clear(ctx); }});
  return engine;
}

std::unique_ptr<http::Engine> NewSSG(const RouterDeps& deps) {
  auto engine = std::make_unique<http::Engine>(http::modeFromString(deps.Config->server.mode));
  // No request log, CORS or static files here: recovery first, then the feed's own log (so that it
  // also records refused requests), then the token check.
  engine->use(http::Recovery(engine->mode()));
  engine->use(middleware::ssgLogger());
  engine->use(middleware::SSGToken(deps.Config->server.ssgToken));

  auto ssg = engine->group("/api/v1/ssg");
  const handler::SSGHandler* feed = deps.SSG;
  auto byLocale = [feed](const http::Context& ctx) -> std::optional<std::string> {
    return feed->LocaleKey(ctx);
  };
  cachedGET(ssg, "/brands/hot", deps, "feed-hot-brands", kByLocale, byLocale,
            [feed](http::Context& ctx) { feed->HotBrands(ctx); });
  cachedGET(ssg, "/index/runway", deps, "feed-runway-index", kByLocale, byLocale,
            [feed](http::Context& ctx) { feed->IndexRunway(ctx); });
  cachedGET(
      ssg, "/street-snaps/popular", deps, "feed-popular-snaps", kPathOnly,
      [](auto&) { return std::string(); }, [feed](http::Context& ctx) { feed->StreetSnapPopular(ctx); });
  return engine;
}

std::unique_ptr<http::Engine> NewOps(const RouterDeps& deps) {
  auto engine = std::make_unique<http::Engine>(http::modeFromString(deps.Config->server.mode));
  // No request log: scrapers and probes call every few seconds and would bury the requests that matter.
  engine->use(http::Recovery(engine->mode()));
  const handler::OpsHandler* ops = deps.Ops;
  engine->root().GET("/metrics", {[ops](http::Context& ctx) { ops->Metrics(ctx); }},
                     http::Dispatch::IoThread);
  engine->root().GET("/livez", {[ops](http::Context& ctx) { ops->Live(ctx); }}, http::Dispatch::IoThread);
  // The database ping may take up to its limit: on a pool of its own, never behind the requests of the I/O threads.
  engine->root().handle("GET", "/readyz", {[ops](http::Context& ctx) { ops->Ready(ctx); }},
                        http::Dispatch::Fiber, {}, {deps.ProbePool, handler::OpsHandler::Busy});
  return engine;
}

}  // namespace router
