#pragma once

#include <cstddef>

/// Slots that state shared by every thread is split into, so that threads working at once write
/// different cache lines: a shared line would travel between their cores on every write, and a shared
/// lock would make them wait.
namespace threadslot {

inline constexpr size_t kSlots = 32;

/// The calling thread's slot, fixed for its life; threads started one after another take slots in
/// turn. For state whose order per thread matters (a thread's log lines).
size_t mine();

/// The slot of the core the caller runs on now: threads that run at the same moment are on different
/// cores, so they never share a slot however many threads there are (a thread that moves meanwhile
/// only shares one now and then). For state that any thread may use in any slot.
size_t here();

}  // namespace threadslot
