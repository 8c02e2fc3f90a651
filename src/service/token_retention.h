#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "database/error.h"
#include "pkg/call/context.h"
#include "pkg/metrics/registry.h"
#include "repository/refresh_token.h"

namespace service {

/// Removes refresh tokens whose expiry passed more than `retention` ago, revoked or not, so that the
/// table does not grow with every sign-in for the life of the site. Safe to run from several replicas
/// at once: each statement deletes a batch of rows that are gone for good, whoever deletes them.
class TokenRetention {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  struct Options {
    std::chrono::seconds retention{std::chrono::days(30)};
    int64_t batchRows = 1000;  ///< rows a statement deletes at most: short transactions
  };

  TokenRetention(std::shared_ptr<repository::RefreshTokenRepository> tokens, Options options,
                 Clock now = std::chrono::system_clock::now);

  /// One pass: batches until one comes back short. The rows removed, or the failure that ended it
  /// (what was removed before it stays removed).
  std::expected<int64_t, database::Error> runOnce(const call::Context& ctx);
  /// Counts the rows removed into `registry`, which must outlive this.
  void attachMetrics(metrics::Registry& registry);

 private:
  std::shared_ptr<repository::RefreshTokenRepository> tokens_;
  Options options_;
  Clock now_;
  prometheus::Counter* removed_ = nullptr;
};

}  // namespace service
