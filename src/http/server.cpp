// Accepting connections, the deadline sweep, and the server's start and shutdown.
#include "http/server.h"

#include <fmt/format.h>
#include <pthread.h>

#include <thread>

#include "http/server_impl.h"
#include "http/session.h"
#include "pkg/watchdog/watchdog.h"

namespace http {

namespace {

// Without descriptors or memory an accept fails at once, and again at once while the pending
// connection waits: pause instead of spinning, and take it when something has been freed.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);

// The first test is the process's own descriptor limit, the second the system-wide one, and the
// last two are kernel memory. Other accept errors, such as a peer that left early, give false and
// accept() goes straight on to the next connection.
bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// One io_context per I/O thread: a connection lives on one thread, and no thread has to wake another.
std::vector<std::unique_ptr<asio::io_context>> makeContexts(size_t n) {
  std::vector<std::unique_ptr<asio::io_context>> v;
  // At least one context is made even for ioThreads 0, because the acceptor, its retry timer and
  // the sweeper are all built on iocs[0]. The hint of 1 tells Asio that a single thread runs each
  // context.
  for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) v.push_back(std::make_unique<asio::io_context>(1));
  return v;
}

std::vector<std::unique_ptr<fiber::Loop>> makeLoops(
    const std::vector<std::unique_ptr<asio::io_context>>& contexts) {
  std::vector<std::unique_ptr<fiber::Loop>> v;
  // Loop i belongs to context i: accept() picks one index and uses it for both the socket's
  // executor and the session's fibers, so the two vectors must keep the same order.
  for (const auto& c : contexts) v.push_back(std::make_unique<fiber::Loop>(*c));
  return v;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here. limits
// therefore reads options, since o has been moved from by then, and the acceptor and timers need
// iocs filled first.
Server::Impl::Impl(const Engine& e, ServerOptions o)
    : engine(e),
      options(std::move(o)),
      limits{.maxHeaderBytes = options.maxHeaderBytes,
             .maxBodyBytes = options.maxBodyBytes,
             .maxChunkLineBytes = options.maxChunkLineBytes,
             .maxTrailerBytes = options.maxTrailerBytes},
      iocs(makeContexts(options.ioThreads)),
      loops(makeLoops(iocs)),
      acceptor(*iocs[0]),
      acceptRetry(*iocs[0]),
      sweeper(*iocs[0]) {
  // Without a registry measured stays null, which is why each count elsewhere tests it first.
  if (!options.metrics) return;
  measured = std::make_unique<ServerMetrics>(*options.metrics, options.listener, engine);
  scrapeHook = options.metrics->onScrape([this] {
    size_t open = 0;
    {
      // The lock covers the size alone, as sessions come and go on the I/O threads while a scrape
      // runs. The request count is atomic and needs no lock.
      std::lock_guard lock(mu);
      open = sessions.size();
    }
    measured->setOpen(open, activeRequests.load(std::memory_order_relaxed));
  });
}

void Server::Impl::runLoop(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      // A normal return means the loop was stopped or ran out of work. After an exception run()
      // can be called again without restart(), so the handlers still queued are not lost.
      return;
    } catch (const std::bad_alloc&) {
      // The handler that threw is gone, and with it the last hold on its connection.
      allocationFailed();
    }
  }
}

// The size test and the setting of acceptPaused share one lock with sessionEnded(). A session that
// ends is thus either already gone from the count here or finds the flag set and resumes
// accepting; apart, the wake-up could be missed.
bool Server::Impl::atCapacity() {
  if (options.maxConnections == 0) return false;
  std::lock_guard lock(mu);
  if (sessions.size() < options.maxConnections) return false;
  acceptPaused = true;
  if (measured) measured->capReached();
  return true;
}

bool Server::Impl::sessionStarted(Session* session, const std::weak_ptr<Session>& weak,
                                  const netaddr::Address& client) {
  std::lock_guard lock(mu);
  if (options.maxConnectionsPerAddress > 0) {
    // A new address starts at 0. With a limit of 2 the third connection finds held at 2 and is
    // refused with the count unchanged; a refusal cannot leave an empty entry, since the limit is
    // at least 1 here.
    size_t& held = perAddress[client];
    if (held >= options.maxConnectionsPerAddress) {
      if (measured) measured->addressLimitReached();
      return false;
    }
    ++held;
  }
  sessions.emplace(session, weak);
  return true;
}

void Server::Impl::sessionEnded(Session* session, const netaddr::Address& client) {
  std::lock_guard lock(mu);
  sessions.erase(session);
  // The entry goes when its count falls to 0, so the map holds addresses with open connections and
  // not every address ever seen.
  if (options.maxConnectionsPerAddress > 0)
    if (auto it = perAddress.find(client); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  // Resumes only from a pause, only once below the cap, and not while the Impl is being destroyed,
  // when the contexts are going away.
  if (!acceptPaused || sessions.size() >= options.maxConnections || closing) return;
  // Cleared under the lock, so that two sessions ending together post one resume and not two
  // parallel chains of accepts.
  acceptPaused = false;
  // Posted because a session may end on another loop's thread, while the acceptor and nextContext
  // are used from the first loop. If the acceptor has been closed meanwhile, the handler's
  // is_open() test ends the chain.
  asio::post(*iocs[0], [this] { accept(); });
}

// Closes the connections whose deadline has passed. Sessions in the map are alive while the lock is
// held (a destructor unregisters under it first).
void Server::Impl::sweep() {
  try {
    // Strong references are collected under the lock and used after it. They must outlive the
    // locked block: dropping the last one inside it would run a destructor that takes mu again.
    std::vector<std::shared_ptr<Session>> expired, unwatched;
    {
      const Session::SteadyTime now = std::chrono::steady_clock::now();
      std::lock_guard lock(mu);
      for (auto& [session, weak] : sessions) {
        if (session->pastDeadline(now))
          if (auto s = weak.lock()) expired.push_back(std::move(s));
        if (session->watchDue(now))
          if (auto s = weak.lock()) unwatched.push_back(std::move(s));
      }
    }
    for (auto& s : expired) s->expire();
    for (auto& s : unwatched) s->watch();
  } catch (const std::bad_alloc&) {
    // The next round tries again: the sweep must never stop.
    allocationFailed();
  }
  // Armed outside the try, so a round that ran out of memory is still followed by another. A
  // shortest deadline of 100 ms gives a period of 25 ms; one of 10 s gives 2500, clamped to 1000
  // and then cut to 50 ms.
  sweeper.expires_after(sweepPeriod());
  sweeper.async_wait([this](beast::error_code ec) {
    if (!ec) sweep();
  });
}

// A timer on each loop: it fires only while the loop turns.
void Server::Impl::beat(size_t loop, size_t slot) {
  options.watchdog->beat(slot);
  auto& timer = *heartbeats[loop];
  timer.expires_after(options.watchdog->beatEvery());
  timer.async_wait([this, loop, slot](beast::error_code ec) {
    if (!ec) beat(loop, slot);
  });
}

void Server::Impl::accept() {
  // Takes the contexts in turn: with three, 0, 1, 2, 0. The counter needs no lock because accepts
  // are started on the first loop's thread, or by serve() before that loop runs.
  const size_t at = nextContext++ % iocs.size();
  acceptor.async_accept(iocs[at]->get_executor(), [self = this, at](beast::error_code ec, Socket s) {
    // Shutdown closes the acceptor, which aborts a pending accept. The is_open() test catches an
    // accept that had already completed when the close ran; its socket is dropped.
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (outOfResources(ec)) return self->acceptLater();
    if (!ec) self->startSession(at, std::move(s));
    // At the cap, new connections wait in the listen queue until a session ends.
    if (self->atCapacity()) return;
    self->accept();
  });
}

void Server::Impl::startSession(size_t at, Socket socket) {
  try {
    boost::system::error_code ignored;
    // Sends small writes at once instead of holding them back to be merged. A failure is ignored,
    // as the connection works without the option.
    socket.set_option(tcp::no_delay(true), ignored);
    if (measured) measured->connectionAccepted();
    // The pointer made here is a temporary: after this statement the session lives on only through
    // references taken in start().
    std::make_shared<Session>(this, *loops[at], std::move(socket))->start();
  } catch (const std::bad_alloc&) {
    // This connection goes unserved (its socket closes); accepting goes on.
    allocationFailed();
  }
}

void Server::Impl::acceptLater() {
  acceptRetry.expires_after(kAcceptRetryDelay);
  // Closing the acceptor does not cancel this timer, hence the is_open() test before accepting
  // again.
  acceptRetry.async_wait([self = this](beast::error_code ec) {
    if (!ec && self->acceptor.is_open()) self->accept();
  });
}

Server::Server(const Engine& engine, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

// Stopping does not join the I/O threads; serve() does, so it must have returned before the server
// is destroyed.
Server::~Server() {
  impl_->stopAll();
  impl_->waitForWorkerJobs();
}

namespace {

// An address as operators write it: 0.0.0.0:8090, [::]:8090.
std::string addressText(const tcp::endpoint& ep) {
  const std::string address = ep.address().to_string();
  return ep.address().is_v6() ? fmt::format("[{}]:{}", address, ep.port())
                              : fmt::format("{}:{}", address, ep.port());
}

// "10 s", or "50 ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace

std::expected<void, std::string> Server::listen() {
  const auto& o = impl_->options;
  boost::system::error_code ec;
  tcp::resolver resolver(*impl_->iocs[0]);
  auto results = o.host.empty() ? resolver.resolve("::", o.port,
                                                   tcp::resolver::passive | tcp::resolver::numeric_host, ec)
                                : resolver.resolve(o.host, o.port, tcp::resolver::passive, ec);
  // The IPv4 wildcard is tried only when no host was configured; a configured host that does not
  // resolve is an error.
  if (ec && o.host.empty())
    results = resolver.resolve("0.0.0.0", o.port, tcp::resolver::passive | tcp::resolver::numeric_host, ec);
  if (ec)
    return std::unexpected(
        fmt::format("resolve {}:{}: {}", o.host.empty() ? "0.0.0.0" : o.host, o.port, ec.message()));
  // Only the first address a name resolves to is bound.
  tcp::endpoint ep = results.begin()->endpoint();
  const std::string where = addressText(ep);
  auto& acc = impl_->acceptor;
  if (acc.open(ep.protocol(), ec); ec)
    return std::unexpected(fmt::format("open a socket for {}: {}", where, ec.message()));
  // With no host the IPv6 socket also takes IPv4 peers; an explicit IPv6 host takes IPv6 only.
  // This and address reuse must be set before bind to have effect.
  if (ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(!o.host.empty()), ec);
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (acc.bind(ep, ec); ec) return std::unexpected(fmt::format("bind {}: {}", where, ec.message()));
  if (acc.listen(asio::socket_base::max_listen_connections, ec); ec)
    return std::unexpected(fmt::format("listen on {}: {}", where, ec.message()));
  return {};
}

uint16_t Server::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::serve() {
  // The guards keep run() from returning while a loop has nothing to do; shutdown() drops them.
  for (auto& c : impl_->iocs) impl_->work.push_back(asio::make_work_guard(*c));
  impl_->accept();
  impl_->sweep();
  if (impl_->options.watchdog)
    for (size_t i = 0; i < impl_->iocs.size(); ++i) {
      // All timers are in place before any loop runs, so beat() never reads the vector while it
      // grows.
      impl_->heartbeats.push_back(std::make_unique<asio::steady_timer>(*impl_->iocs[i]));
      asio::post(*impl_->iocs[i],
                 [this, i, slot = impl_->options.watchdog->addLoop()] { impl_->beat(i, slot); });
    }
  // Named, so that `top -H` and /proc show which listener's loop a thread runs.
  const std::string name =
      (impl_->options.listener.empty() ? "io" : "io:" + impl_->options.listener).substr(0, 15);
  std::vector<std::thread> extra;
  for (size_t i = 1; i < impl_->iocs.size(); ++i)
    extra.emplace_back([this, i, name] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      impl_->runLoop(*impl_->iocs[i]);
    });
  ::pthread_setname_np(::pthread_self(), name.c_str());
  impl_->runLoop(*impl_->iocs[0]);
  for (auto& t : extra) t.join();
}

// Call it from a thread that runs none of the loops: it blocks while they finish the open
// requests.
std::expected<void, std::string> Server::shutdown(std::chrono::steady_clock::time_point start,
                                                  std::chrono::milliseconds limit) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<Impl::Session>> open;
  // Set before the wait, since requestFinished() notifies only when it sees this flag.
  s.shuttingDown = true;
  {
    std::lock_guard lock(s.mu);
    for (auto& [ptr, weak] : s.sessions)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  asio::post(*s.iocs[0], [&s] {
    boost::system::error_code ec;
    s.acceptor.close(ec);
  });
  for (auto& session : open) session->closeIfIdle();
  // Released before mu is taken below, because a session's end locks it too.
  open.clear();

  std::unique_lock lock(s.mu);
  // Counted from the shared start: with a limit of 10 s, a server whose turn comes after 4 s has 6
  // left.
  bool done = s.idle.wait_until(lock, start + limit, [&s] { return s.activeRequests == 0; });
  lock.unlock();
  s.work.clear();
  // Runs after a timeout as well, so serve() returns either way and unfinished requests are
  // abandoned.
  s.stopAll();
  if (!done) return std::unexpected(fmt::format("shutdown did not finish within {}", limitText(limit)));
  return {};
}

}  // namespace http
