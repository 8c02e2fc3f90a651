#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "config/config.h"
#include "http/route_tree.h"

namespace cache {
class Store;
}
namespace jwt {
class Manager;
}
namespace handler {
class ArticleHandler;
class BrandHandler;
class StreetSnapHandler;
class AuthHandler;
class FavoriteHandler;
class HistoryHandler;
class HealthHandler;
class SSGHandler;
class OpsHandler;
}  // namespace handler

namespace router {

/// What both router constructors take; the public router ignores the feed handler and the feed
/// router uses only the configuration and the feed handler. Members in construction order.
struct RouterDeps {
  const config::Config* Config = nullptr;
  const jwt::Manager* JWT = nullptr;
  const handler::ArticleHandler* Article = nullptr;
  const handler::BrandHandler* Brand = nullptr;
  const handler::StreetSnapHandler* StreetSnap = nullptr;
  const handler::AuthHandler* Auth = nullptr;
  const handler::FavoriteHandler* Favorite = nullptr;
  const handler::HistoryHandler* History = nullptr;
  const handler::HealthHandler* Health = nullptr;
  const handler::SSGHandler* SSG = nullptr;
  const handler::OpsHandler* Ops = nullptr;
  /// The catalogue cache; null when it is off.
  cache::Store* Cache = nullptr;
  /// The pool that sign-in runs on, apart from the other routes; null: in a fiber, like the other routes (tests only: it blocks its I/O thread).
  http::WorkerPool* SignInPool = nullptr;
  /// The pool that readiness checks run on, apart from the other routes.
  http::WorkerPool* ProbePool = nullptr;
  /// The clock of the client-signature window; replaced in tests.
  std::function<std::chrono::system_clock::time_point()> Now = std::chrono::system_clock::now;
};

/// The public server's router.
std::unique_ptr<http::Engine> New(const RouterDeps& deps);

/// The feed server's router.
std::unique_ptr<http::Engine> NewSSG(const RouterDeps& deps);

/// The operations listener's router: /metrics, /livez, /readyz.
std::unique_ptr<http::Engine> NewOps(const RouterDeps& deps);

}  // namespace router
