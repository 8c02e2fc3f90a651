#include "database/canceller.h"

#include <fmt/format.h>

#include <chrono>

namespace database {
namespace {

// Cancel flags raise no notification, so the watcher looks at them this often while statements run.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

Canceller::Watch::Watch(Canceller& owner, std::shared_ptr<std::atomic<bool>> flag, const Connection& conn)
    : shard_(&owner.shards_[threadslot::here()]) {
  {
    std::lock_guard lock(shard_->mu);
    if (shard_->spare.empty())
      shard_->running.emplace_front();
    else
      shard_->running.splice(shard_->running.begin(), shard_->spare, shard_->spare.begin());
    shard_->running.front() = Entry{std::move(flag), conn.threadId(), conn.node};
    entry_ = shard_->running.begin();
  }
  // Either the watcher, going to sleep, finds this entry, or this finds it asleep (both orders are
  // sequentially consistent), and the wake-up is sent under its lock, so it cannot slip in between
  // the watcher's last look and its wait.
  if (owner.sleeping_.load()) {
    std::lock_guard lock(owner.mu_);
    owner.wake_.notify_all();
  }
}

bool Canceller::Watch::end() {
  if (!shard_) return false;
  std::unique_lock lock(shard_->mu);
  shard_->killDone.wait(lock, [this] { return !entry_->killing; });
  const bool killed = entry_->killed;
  entry_->flag.reset();
  shard_->spare.splice(shard_->spare.begin(), shard_->running, entry_);
  shard_ = nullptr;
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

bool Canceller::anyRunning() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    if (!shard.running.empty()) return true;
  }
  return false;
}

void Canceller::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (!anyRunning()) {
      sleeping_.store(true);
      if (!anyRunning()) wake_.wait(lock);
      sleeping_.store(false);
      continue;
    }
    wake_.wait_for(lock, kPollInterval);
    lock.unlock();
    for (Shard& shard : shards_) killCancelled(shard);
    lock.lock();
  }
}

// An entry being killed is not erased (its Watch waits), so the iterator stays valid while the lock is
// released.
void Canceller::killCancelled(Shard& shard) {
  std::unique_lock lock(shard.mu);
  for (auto it = shard.running.begin(); it != shard.running.end(); ++it) {
    if (it->killed || !it->flag->load(std::memory_order_relaxed)) continue;
    it->killing = true;
    const unsigned long threadId = it->threadId;
    const size_t node = it->node;
    lock.unlock();
    kill(threadId, node);
    lock.lock();
    it->killing = false;
    it->killed = true;
    shard.killDone.notifyAll();
  }
}

void Canceller::kill(unsigned long threadId, size_t node) {
  auto conn = nodes_.openAt(node);
  if (conn) (void)(*conn)->run(fmt::format("KILL QUERY {}", threadId));
}

}  // namespace database
