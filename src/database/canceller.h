#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "database/connection.h"
#include "database/nodes.h"
#include "pkg/fiber/fiber.h"

namespace database {

/// Stops running statements whose request has been cancelled: a thread of its own watches the
/// cancel flags of the statements under way and sends `KILL QUERY` for them over a separate,
/// short-lived connection to
/// the server that runs it (a thread id means another connection on any other server). The statement's
/// connection stays usable.
class Canceller {
  struct Entry {
    std::shared_ptr<std::atomic<bool>> flag;
    unsigned long threadId;
    size_t node;
    bool killing = false;
    bool killed = false;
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
    Canceller* owner_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  /// `nodes` must outlive the canceller.
  explicit Canceller(const Nodes& nodes);
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

 private:
  void run();
  void kill(unsigned long threadId, size_t node);

  const Nodes& nodes_;
  std::mutex mu_;
  std::condition_variable wake_;
  fiber::Condition killDone_;  ///< waited on by statements, which may run in fibers
  std::list<Entry> running_;
  std::list<Entry> spare_;  ///< nodes of ended watches, so that a statement allocates none
  bool sleeping_ = false;   ///< waiting without a time limit: only a new statement wakes it
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace database
