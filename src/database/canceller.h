#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "database/connection.h"
#include "database/nodes.h"
#include "pkg/fiber/fiber.h"
#include "pkg/threadslot/threadslot.h"

namespace database {

/// Stops running statements whose request has been cancelled: a thread of its own watches the
/// cancel flags of the statements under way and sends `KILL QUERY` for them over a separate,
/// short-lived connection to the server that runs it (a thread id means another connection on any
/// other server). The statement's connection stays usable. Statements register in the shard of their
/// thread's slot, so that threads starting statements at once do not wait for each other.
class Canceller {
  struct Entry {
    std::shared_ptr<std::atomic<bool>> flag;
    unsigned long threadId;
    size_t node;
    bool killing = false;
    bool killed = false;
  };
  // The statements registered from the threads of one slot, on cache lines of their own.
  struct alignas(64) Shard {
    std::mutex mu;
    fiber::Condition killDone;  ///< waited on by statements, which may run in fibers
    std::list<Entry> running;
    std::list<Entry> spare;  ///< nodes of ended watches, so that a statement allocates none
  };

 public:
  /// Registration of one running statement; ending it waits for a kill in flight, so that a
  /// late kill can never reach the connection's next statement.
  class Watch {
   public:
    /// Watches the statement about to run on `conn`.
    Watch(Canceller& owner, std::shared_ptr<std::atomic<bool>> flag, const Connection& conn);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { end(); }
    /// Ends the watch; true when the statement was killed.
    bool end();

   private:
    Shard* shard_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  /// `nodes` must outlive the canceller.
  explicit Canceller(const Nodes& nodes);
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

 private:
  void run();
  bool anyRunning();
  void killCancelled(Shard& shard);
  void kill(unsigned long threadId, size_t node);

  const Nodes& nodes_;
  std::array<Shard, threadslot::kSlots> shards_;
  std::mutex mu_;  // the watcher's sleep and stop
  std::condition_variable wake_;
  std::atomic<bool> sleeping_{false};  ///< waiting without a time limit: only a new statement wakes it
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace database
