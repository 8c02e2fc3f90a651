#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/context.h"
#include "http/route_tree.h"
#include "http/target.h"

namespace testing_support {

/// Builds a request context the way the server does, for driving routers and middlewares directly.
inline void makeRequest(http::Context& ctx, std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "") {
  ctx.reset(std::move(method), target, "10.0.0.1", nullptr);
  // The server answers 400 to a target it cannot decode before any router sees it.
  ctx.setPath(http::decodePath(target).value());
  for (auto& [k, v] : headers) ctx.addRequestHeader(k, v);
  ctx.setBody(std::move(body));
}

}  // namespace testing_support
