#pragma once

#include "http/context.h"

namespace handler {

class HealthHandler {
 public:
  /// 200 {"status":"ok"}; touches nothing else.
  void Check(http::Context& ctx) const;
};

}  // namespace handler
