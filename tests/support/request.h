#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/context.h"
#include "http/router.h"

namespace testing_support {

/// Builds a request context the way the server does, for driving routers and middlewares directly.
inline void makeRequest(http::Context& ctx, std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "") {
  std::string path = target.substr(0, target.find('?'));
  ctx.reset(std::move(method), target, "10.0.0.1", nullptr);
  // Paths keep "+" as it is; only escapes are decoded.
  std::string p;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      p.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      p.push_back(path[i]);
    }
  }
  ctx.setPath(p);
  for (auto& [k, v] : headers) ctx.addRequestHeader(k, v);
  ctx.setBody(std::move(body));
}

}  // namespace testing_support
