#include "database/canceller.h"

#include <fmt/format.h>

#include <chrono>

namespace database {
namespace {

// Cancel flags raise no notification, so the watcher looks at them this often while statements run.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

Canceller::Watch::Watch(Canceller& owner, std::shared_ptr<std::atomic<bool>> flag, const Connection& conn)
    : owner_(&owner) {
  std::lock_guard lock(owner.mu_);
  if (owner.spare_.empty())
    owner.running_.emplace_front();
  else
    owner.running_.splice(owner.running_.begin(), owner.spare_, owner.spare_.begin());
  owner.running_.front() = Entry{std::move(flag), conn.threadId(), conn.node};
  entry_ = owner.running_.begin();
  if (owner.sleeping_) owner.wake_.notify_all();
}

bool Canceller::Watch::end() {
  if (!owner_) return false;
  std::unique_lock lock(owner_->mu_);
  owner_->killDone_.wait(lock, [this] { return !entry_->killing; });
  const bool killed = entry_->killed;
  entry_->flag.reset();
  owner_->spare_.splice(owner_->spare_.begin(), owner_->running_, entry_);
  owner_ = nullptr;
  return killed;
}

Canceller::Canceller(const Nodes& nodes) : nodes_(nodes), thread_([this] { run(); }) {}

Canceller::~Canceller() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Canceller::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (running_.empty()) {
      sleeping_ = true;
      wake_.wait(lock);
      sleeping_ = false;
      continue;
    }
    wake_.wait_for(lock, kPollInterval);
    // An entry being killed is not erased (its Watch waits), so the iterator stays valid while
    // the lock is released.
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (it->killed || !it->flag->load(std::memory_order_relaxed)) continue;
      it->killing = true;
      const unsigned long threadId = it->threadId;
      const size_t node = it->node;
      lock.unlock();
      kill(threadId, node);
      lock.lock();
      it->killing = false;
      it->killed = true;
      killDone_.notifyAll();
    }
  }
}

void Canceller::kill(unsigned long threadId, size_t node) {
  auto conn = nodes_.openAt(node);
  if (conn) (void)(*conn)->run(fmt::format("KILL QUERY {}", threadId));
}

}  // namespace database
