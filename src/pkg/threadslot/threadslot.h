#pragma once

#include <cstddef>

/// Slots that state shared by every thread is split into, so that threads working at once write
/// different cache lines: a shared line would travel between their cores on every write, and a shared
/// lock would make them wait.
namespace threadslot {

inline constexpr size_t kSlots = 32;

/// The calling thread's slot, fixed for its life; threads started one after another take slots in
/// turn.
size_t mine();

}  // namespace threadslot
