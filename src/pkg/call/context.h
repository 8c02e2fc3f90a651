#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace call {

/// What the layers below the handlers know of the call they serve: its cancellation. A default-built
/// context is never cancelled (tests, background work).
class Context {
 public:
  Context() = default;
  /// Cancelled once `flag` is set; whoever holds the flag (the server, when the client leaves) sets it.
  explicit Context(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}

  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  /// The flag a running statement's watcher looks at; null when nothing can cancel the call.
  const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancelled_; }
  void setCancelFlag(std::shared_ptr<std::atomic<bool>> flag) { cancelled_ = std::move(flag); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace call
