#include "http/session.h"

#include <sys/socket.h>

#include <cerrno>

#include "http/middleware.h"
#include "http/route_tree.h"
#include "http/target.h"
#include "pkg/output/console.h"

namespace http {

namespace {

// Bytes asked of the socket per read.
constexpr size_t kReadBytes = 16 << 10;

// A minimum rate is measured from the start of a body or an answer once this long has passed, when the
// deadline it goes with (whose length it takes otherwise) is none.
constexpr std::chrono::milliseconds kRateGraceWithoutDeadline{60000};

}  // namespace

Session::Session(Server::Impl* server, fiber::Loop& loop, Socket socket)
    : server_(server),
      loop_(loop),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      buffer_(server->limits.bufferBytes()),
      reader_(server->limits) {
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) {
    remoteAddr_ = ep.address().to_string();
    auto v6 = ep.address().is_v6() ? ep.address().to_v6()
                                   : asio::ip::make_address_v6(asio::ip::v4_mapped, ep.address().to_v4());
    client_ = netaddr::clientPart(v6.to_bytes());
  }
  // Files are sent with sendfile(2), which must not block the thread.
  socket_.native_non_blocking(true, ec);
  // A first write is tried at once, and must report a full buffer rather than wait for room.
  socket_.non_blocking(true, ec);
}

Session::~Session() {
  if (requestOpen_) server_->requestFinished();
  if (registered_) server_->sessionEnded(this, client_);
}

void Session::start() {
  registered_ = server_->sessionStarted(this, weak_from_this(), client_);
  if (!registered_) return close();
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
}

void Session::closeIfIdle() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    if (self->waitingForRequest_) self->close();
  });
}

void Session::expire() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    if (self->pastDeadline(std::chrono::steady_clock::now())) self->close();
  });
}

void Session::watch() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    if (self->watchFrom_.exchange(kNoDeadline, std::memory_order_relaxed) != kNoDeadline) self->watchPeer();
  });
}

void Session::setDeadline(std::chrono::milliseconds limit) {
  setDeadline(limit.count() > 0 ? std::chrono::steady_clock::now() + limit : SteadyTime::max());
}

void Session::setDeadline(SteadyTime at) {
  deadline_.store(at == SteadyTime::max() ? kNoDeadline : at.time_since_epoch().count(),
                  std::memory_order_relaxed);
}

Session::SteadyTime Session::progressDeadline(std::chrono::milliseconds limit, SteadyTime since,
                                              uint64_t bytes, uint64_t rate) {
  const auto now = std::chrono::steady_clock::now();
  SteadyTime at = limit.count() > 0 ? now + limit : SteadyTime::max();
  if (rate == 0) return at;
  const std::chrono::milliseconds grace = limit.count() > 0 ? limit : kRateGraceWithoutDeadline;
  const auto earned = std::chrono::milliseconds(bytes * 1000 / rate);
  return std::min(at, since + std::max(grace, earned));
}

// Waits for the first byte of the next request (bytes of a pipelined one may be here already).
void Session::awaitRequest() {
  if (server_->stopping()) return close();
  reader_.start();
  // A pipelined request starts from the loop: this may run in a fiber, right after the answer
  // went out, and a fiber cannot start another; nor may a client's pipeline deepen the stack.
  if (buffer_.size() > 0)
    return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->startHeader(); });
  waitingForRequest_ = true;
  setDeadline(server_->options.idleTimeout);
  receive(&Session::startHeader);
}

void Session::startHeader() {
  setDeadline(server_->options.headerTimeout);
  readHeader();
}

void Session::readHeader() {
  switch (reader_.read(buffer_)) {
    case Step::NeedMore:
      return receive(&Session::readHeader);
    case Step::HeaderDone:
      return onHeader();
    case Step::Done:
      waitingForRequest_ = false;
      return onRequest();
    case Step::Refused:
      return refuse(reader_.refusal());
  }
}

void Session::onHeader() {
  waitingForRequest_ = false;
  bodyStarted_ = std::chrono::steady_clock::now();
  if (reader_.expectsContinue()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    setDeadline(server_->options.sendTimeout);
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void Session::readBody() {
  switch (reader_.read(buffer_)) {
    case Step::NeedMore:
      setDeadline(progressDeadline(server_->options.bodyTimeout, bodyStarted_, reader_.bodyBytes(),
                                   server_->options.minBodyRate));
      return receive(&Session::readBody);
    case Step::HeaderDone:
    case Step::Done:
      return onRequest();
    case Step::Refused:
      return refuse(reader_.refusal());
  }
}

// One read at a time, into what is left of the buffer, so that the deadline runs between two reads and
// a connection never holds more than the reader's limits.
void Session::receive(void (Session::*then)()) {
  const size_t room = std::min(kReadBytes, buffer_.max_size() - buffer_.size());
  // The reader never asks for more with a full buffer; should it, a read of nothing would spin.
  if (room == 0) return close();
  socket_.async_read_some(buffer_.prepare(room),
                          [self = shared_from_this(), then](beast::error_code ec, size_t n) {
                            self->buffer_.commit(n);
                            if (ec == asio::error::eof) return self->peerFinished();
                            if (ec) return self->close();
                            ((*self).*then)();
                          });
}

// The client sent its last byte: nothing more is to come of a request begun.
void Session::peerFinished() {
  if (!reader_.begun()) return close();
  if (reader_.end() == Step::Done) return onRequest();
  refuse(reader_.refusal());
}

void Session::onRequest() {
  setDeadline(std::chrono::milliseconds(0));
  auto req = reader_.release();
  auto path = decodePath(req.target());
  if (!path) return refuse({400, "400 Bad Request", "text/plain; charset=utf-8"});

  keepAlive_ = req.keep_alive();
  version_ = req.version();
  // One context per connection, reused: requests of a connection are served one at a time.
  Context& ctx = ctx_;
  ctx.reset(req.method_string(), req.target(), remoteAddr_, nullptr, server_->options.trustedProxies.get());
  ctx.setPath(std::move(*path));
  for (const auto& field : req) ctx.addRequestHeader(field.name_string(), field.value());
  ctx.setBody(std::move(req.body()));

  requestStarted();
  if (server_->measured) started_ = std::chrono::steady_clock::now();
  // Routes on the I/O thread never block, so only requests handed to a worker can be cancelled.
  Placement where = server_->engine.placementFor(ctx);
  if (where.dispatch == Dispatch::IoThread) {
    run(ctx, nullptr);
    return write(ctx);
  }
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  ctx.setCancelFlag(cancelled_);
  watchFrom_.store((std::chrono::steady_clock::now() + kUnwatchedFor).time_since_epoch().count(),
                   std::memory_order_relaxed);
  if (!where.pool) {
    // The answer leaves from the fiber, at once: posting it would cost the loop another turn (and a
    // system call). What may follow it here is the read for the next request; a request already
    // read starts from the loop (awaitRequest).
    loop_.start([self = shared_from_this()]() mutable {
      self->run(self->ctx_, nullptr);
      // An exception must not leave a fiber: out of memory here closes this connection only.
      try {
        self->write(self->ctx_);
      } catch (const std::bad_alloc&) {
        self->server_->allocationFailed();
        self->close();
      }
    });
    return;
  }
  WorkerPool& pool = *where.pool;
  server_->jobPosted();
  bool posted = pool.tryPost([self = shared_from_this()]() mutable {
    Impl* server = self->server_;
    self->run(self->ctx_, nullptr);
    auto executor = self->socket_.get_executor();
    asio::post(executor, [self = std::move(self)] { self->write(self->ctx_); });
    server->jobReturned();
  });
  // A full pool answers at once, here.
  if (!posted) {
    server_->jobReturned();
    run(ctx, where.busy);
    write(ctx);
  }
}

// Serves the request, or runs `chain` in place of its route's chain.
void Session::run(Context& ctx, const HandlersChain* chain) {
  try {
    if (chain)
      server_->engine.serveChain(ctx, *chain);
    else
      server_->engine.serve(ctx);
  } catch (const std::exception& e) {
    // Faults outside the recovery middleware still answer, and the server keeps serving.
    output::Console::standardError().write(faultReport(e.what()));
    if (!ctx.written()) ctx.respond(500, "", "");
  }
}

// While a request runs (from when the sweep finds it has run a while), a readable socket that
// reads as end-of-stream means the client has gone.
void Session::watchPeer() {
  watching_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    char byte;
    ssize_t n = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) self->cancelled_->store(true);
  });
}

void Session::requestStarted() {
  requestOpen_ = true;
  server_->requestStarted();
}

void Session::requestFinished() {
  if (!std::exchange(requestOpen_, false)) return;
  server_->requestFinished();
}

void Session::close() {
  setDeadline(std::chrono::milliseconds(0));
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  socket_.close(ec);
}

}  // namespace http
