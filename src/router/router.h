#pragma once

#include <memory>

#include "config/config.h"
#include "http/router.h"

namespace handler {
class HealthHandler;
}

namespace router {

/// What both router constructors take; the public router ignores the feed handler and the feed
/// router uses only the configuration and the feed handler.
struct RouterDeps {
  const config::Config* Config = nullptr;
  const handler::HealthHandler* Health = nullptr;
};

/// The public server's router.
std::unique_ptr<http::Engine> New(const RouterDeps& deps);

/// The feed server's router.
std::unique_ptr<http::Engine> NewSSG(const RouterDeps& deps);

}  // namespace router
