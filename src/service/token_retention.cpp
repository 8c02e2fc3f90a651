/*
 * Deletes expired refresh tokens batch by batch, turning the clock and the retention into one
 * cut-off that all batches of a pass share. The counter is optional: until attachMetrics has run,
 * runOnce deletes without counting into a registry.
 */
#include "service/token_retention.h"

#include <algorithm>

namespace service {

TokenRetention::TokenRetention(std::shared_ptr<repository::RefreshTokenRepository> tokens, Options options,
                               Clock now)
    : tokens_(std::move(tokens)), options_(options), now_(std::move(now)) {}

std::expected<int64_t, database::Error> TokenRetention::runOnce(const call::Context& ctx) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  // Expiry times are unsigned 32-bit seconds: a cut-off before the epoch deletes nothing.
  const int64_t cutoff = std::clamp<int64_t>(now - options_.retention.count(), 0, UINT32_MAX);
  int64_t removed = 0;
  for (;;) {
    auto batch = tokens_->DeleteExpired(ctx, static_cast<uint32_t>(cutoff), options_.batchRows);
    if (!batch) return std::unexpected(std::move(batch.error()));
    removed += *batch;
    if (removed_ != nullptr) removed_->Increment(static_cast<double>(*batch));
    // With batchRows at 1000, batches of 1000, 1000 and 40 end the pass with 2040. Cancellation is
    // looked at only after a batch has succeeded, so it yields the count so far, not an error.
    if (*batch < options_.batchRows || ctx.cancelled()) return removed;
  }
}

void TokenRetention::attachMetrics(metrics::Registry& registry) {
  removed_ = &registry
                  .counter("catalogue_refresh_tokens_removed_total",
                           "Refresh tokens deleted because their expiry passed more than "
                           "auth.refresh_token_retention days ago.")
                  .Add({});
}

}  // namespace service
