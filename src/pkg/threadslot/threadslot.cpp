/*
 * Maps a thread or its current core to a slot below kSlots, wrapping round: core 35 gets slot 3.
 */
#include "pkg/threadslot/threadslot.h"

#include <sched.h>

#include <atomic>

namespace threadslot {

size_t mine() {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

size_t here() {
  const int cpu = ::sched_getcpu();
  return cpu >= 0 ? static_cast<size_t>(cpu) % kSlots : mine();
}

}  // namespace threadslot
