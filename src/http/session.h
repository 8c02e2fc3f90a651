#pragma once

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "http/context.h"
#include "http/request_reader.h"
#include "http/server_impl.h"

namespace http {

/// One connection: it reads requests one after another (keep-alive, pipelining), hands each to the
/// engine and writes the answers back in order, all on one I/O thread. Its deadlines are checked from
/// outside by the server's sweep.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  Session(Server::Impl* server, fiber::Loop& loop, Socket socket);
  ~Session();

  /// Registers with the server and waits for the first request; closes at once when the peer's address
  /// already holds its share of connections.
  void start();
  /// Closes the connection when it is waiting for a request (called on shutdown).
  void closeIfIdle();
  /// Whether the current deadline has passed; safe from any thread.
  bool pastDeadline(SteadyTime now) const {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
  }
  /// Closes the connection if its deadline has passed by the time its own thread looks.
  void expire();
  /// Whether a request has run unwatched for long enough; safe from any thread.
  bool watchDue(SteadyTime now) const {
    return now.time_since_epoch().count() >= watchFrom_.load(std::memory_order_relaxed);
  }
  /// Watches the client of the request in progress, if there still is one when its own thread looks.
  void watch();

 private:
  using Step = RequestReader::Step;

  void setDeadline(std::chrono::milliseconds limit);
  void setDeadline(SteadyTime at);
  /// The earlier of `limit` from now (renewed by every read or write that moves bytes) and the moment
  /// at which `bytes` since `since` fall below `rate` a second on average, measured once the length of
  /// the deadline (60 s when it is none) has passed; a rate of 0 measures nothing.
  static SteadyTime progressDeadline(std::chrono::milliseconds limit, SteadyTime since, uint64_t bytes,
                                     uint64_t rate);
  // Reading requests (session.cpp).
  void awaitRequest();
  void startHeader();
  void readHeader();
  void onHeader();
  void readBody();
  void receive(void (Session::*then)());
  void peerFinished();
  void onRequest();
  void run(Context& ctx, const HandlersChain* chain);
  void watchPeer();
  // Writing answers (session_write.cpp).
  void write(Context& ctx);
  void send();
  void sendMore();
  void wrote(boost::system::error_code ec, size_t n);
  void sendFile();
  void afterWrite(boost::system::error_code ec);
  void setSendDeadline();
  void lingerClose();
  void drain();
  void refuse(const Refusal& refusal);
  void close();
  // The request in progress is counted until its answer is written, or the connection goes first.
  void requestStarted();
  void requestFinished();

  Server::Impl* server_;
  fiber::Loop& loop_;
  Socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  RequestReader reader_;
  std::string out_;
  size_t sent_ = 0;
  std::optional<FileBody> file_;
  uint64_t fileSent_ = 0;
  SteadyTime bodyStarted_{};
  SteadyTime sendStarted_{};
  std::atomic<int64_t> deadline_{kNoDeadline};   // steady-clock ticks; read by the sweeper
  std::atomic<int64_t> watchFrom_{kNoDeadline};  // when a running request is to be watched; likewise
  std::shared_ptr<std::atomic<bool>> cancelled_;
  Context ctx_;
  std::string remoteAddr_;
  netaddr::Address client_{};  // clientPart of the peer
  bool registered_ = false;
  SteadyTime started_{};  // of the request in progress, when measured
  bool requestOpen_ = false;
  bool keepAlive_ = true;
  unsigned version_ = 11;
  bool waitingForRequest_ = false;
  bool refused_ = false;
  bool watching_ = false;
  std::unique_ptr<std::array<char, 16384>> scratch_;  // only while lingering
};

using Session = Server::Impl::Session;

}  // namespace http
