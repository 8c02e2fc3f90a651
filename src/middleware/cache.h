#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cache/key.h"
#include "cache/store.h"
#include "http/context.h"
#include "http/route_tree.h"

namespace middleware {

/// The cache key of a request: everything that can change its answer; nullopt: answer uncached.
using CacheKey = std::function<std::optional<std::string>(const http::Context&)>;

/// Serves a route's answers from `store` under `route` and the request's key: on a hit the handler
/// does not run; on a miss it runs once for all concurrent requests of that key, and a 200 answer is
/// kept, with its gzip bytes when it is large enough to be sent compressed. A request that takes gzip
/// gets those bytes, marked with their coding and tag. Placed right before the handler, after the
/// route's guards, which therefore run every time.
http::HandlerFunc Cache(cache::Store& store, std::string route, CacheKey key);

/// The I/O-thread probe of a cached route: accepts a request whose answer is kept (and hands that
/// answer to Cache), so that a hit neither waits for nor occupies a worker.
http::IoProbe CacheProbe(cache::Store& store, std::string route, CacheKey key);

}  // namespace middleware
