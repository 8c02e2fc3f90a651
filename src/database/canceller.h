#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "database/connection.h"
#include "pkg/fiber/fiber.h"

namespace database {

/// Stops running statements whose request has been cancelled: a thread of its own watches the
/// cancel flags of the statements under way and sends `KILL QUERY` for them over a separate,
/// short-lived connection. The statement's connection stays usable.
class Canceller {
  struct Entry {
    std::shared_ptr<std::atomic<bool>> flag;
    unsigned long threadId;
    bool killing = false;
    bool killed = false;
  };

 public:
  /// Registration of one running statement; ending it waits for a kill in flight, so that a
  /// late kill can never reach the connection's next statement.
  class Watch {
   public:
    /// Watches the statement about to run on the connection with server thread id `threadId`.
    Watch(Canceller& owner, std::shared_ptr<std::atomic<bool>> flag, unsigned long threadId);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { end(); }
    /// Ends the watch; true when the statement was killed.
    bool end();

   private:
    Canceller* owner_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  explicit Canceller(ConnectParams params);
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

 private:
  void run();
  void kill(unsigned long threadId);

  const ConnectParams params_;
  std::mutex mu_;
  std::condition_variable wake_;
  fiber::Condition killDone_;  ///< waited on by statements, which may run in fibers
  std::list<Entry> running_;
  bool sleeping_ = false;  ///< waiting without a time limit: only a new statement wakes it
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace database
