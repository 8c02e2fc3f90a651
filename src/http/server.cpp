#include "http/server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "http/context.h"
#include "http/router.h"
#include "http/text.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct WorkerPool::Impl {
  explicit Impl(size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
WorkerPool::~WorkerPool() { join(); }
void WorkerPool::join() { impl_->pool.join(); }

namespace {

// "Date" header text, rebuilt once per second per thread.
const std::string& httpDate() {
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached = buf;
    cachedSecond = now;
  }
  return cached;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the path of a request target; nullopt when it is malformed.
std::optional<std::string> decodePath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  if (target.empty()) return std::nullopt;
  if (target == "*") return std::string("*");
  if (target.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out.push_back(target[i]);
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    int hi = hexDigit(target[i + 1]), lo = hexDigit(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Without descriptors or memory an accept fails at once, and again at once while the pending
// connection waits: pause instead of spinning, and take it when something has been freed.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Output buffer capacity a connection keeps between answers.
constexpr size_t kKeptOutputBytes = 16 << 10;

bool bodyForbidden(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

struct Server::Impl {
  class Session;

  Impl(const Engine& e, WorkerPool& w, ServerOptions o)
      : engine(e),
        workers(w),
        options(std::move(o)),
        iocs(makeContexts(options.ioThreads)),
        acceptor(*iocs[0]),
        acceptRetry(*iocs[0]) {}

  // One io_context per I/O thread: a connection lives on one thread, and no thread has to wake another.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }

  const Engine& engine;
  WorkerPool& workers;
  ServerOptions options;

  // Declared before the io_contexts so that sessions destroyed with their pending handlers can still
  // unregister themselves.
  std::mutex mu;
  std::condition_variable idle;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::atomic<size_t> activeRequests{0};
  std::atomic<bool> shuttingDown{false};

  std::vector<std::unique_ptr<asio::io_context>> iocs;
  size_t nextContext = 0;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  void stopAll() {
    for (auto& c : iocs) c->stop();
  }
  void accept();
  void acceptLater();
  void requestStarted() { activeRequests.fetch_add(1, std::memory_order_relaxed); }
  void requestFinished() {
    if (activeRequests.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown.load()) {
      std::lock_guard lock(mu);
      idle.notify_all();
    }
  }
  bool stopping() const { return shuttingDown.load(std::memory_order_relaxed); }
};

namespace {

using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// The whole response in one buffer (`out`, whose capacity is reused): status line, headers, then the
// body unless there is none.
void serialize(const Context& ctx, unsigned version, bool keepAlive, bool head, std::string& out) {
  int status = ctx.status();
  const std::string& body = ctx.responseBody();
  // Reserved whole: growing while appending would copy the body and could push the capacity past
  // what a connection keeps, so that every large answer allocated fresh pages again.
  size_t size = 160 + body.size();  // status line, Date, Content-Length, Connection
  for (const auto& [name, value] : ctx.responseHeaders()) size += name.size() + value.size() + 4;
  out.clear();
  out.reserve(size);
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  out.append(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
  out.append("\r\n");
  std::string_view explicitLength;
  for (const auto& [name, value] : ctx.responseHeaders()) {
    if (equalsIgnoreCase(name, "Content-Length")) {
      explicitLength = value;
      continue;
    }
    appendHeader(out, name, value);
  }
  appendHeader(out, "Date", httpDate());
  if (!bodyForbidden(status)) {
    if (head && !explicitLength.empty())
      appendHeader(out, "Content-Length", explicitLength);
    else
      appendHeader(out, "Content-Length", std::to_string(body.size()));
  }
  if (!keepAlive && version != 10) appendHeader(out, "Connection", "close");
  if (keepAlive && version == 10) appendHeader(out, "Connection", "keep-alive");
  out.append("\r\n");
  if (!head && !bodyForbidden(status)) out.append(body);
}

}  // namespace

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl* server, Socket socket) : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) remoteAddr_ = ep.address().to_string();
  }

  void start() {
    {
      std::lock_guard lock(server_->mu);
      server_->sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  ~Session() {
    std::lock_guard lock(server_->mu);
    server_->sessions.erase(this);
  }

  /// Closes the connection when it is waiting for a request (called on shutdown).
  void closeIfIdle() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->waitingForRequest_) self->close();
    });
  }

 private:
  void readHeader() {
    if (server_->stopping()) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.maxHeaderBytes));
    parser_->body_limit(server_->options.maxBodyBytes);
    waitingForRequest_ = true;
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    waitingForRequest_ = false;
    if (ec) return readFailed(ec);
    auto& req = parser_->get();
    if (auto length = parser_->content_length(); length && *length > server_->options.maxBodyBytes)
      return refuse(413, R"({"error":"request body too large"})", "application/json; charset=utf-8");
    auto expect = req[bhttp::field::expect];
    if (!expect.empty() && equalsIgnoreCase(expect, "100-continue") && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    // A request without a body is complete with its header: no second read round.
    if (parser_->is_done()) return onRequest({});
    readBody();
  }

  void readBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
  }

  void readFailed(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor)
      return close();
    if (ec == bhttp::error::body_limit)
      return refuse(413, R"({"error":"request body too large"})", "application/json; charset=utf-8");
    if (ec == bhttp::error::header_limit)
      return refuse(431, "431 Request Header Fields Too Large", "text/plain; charset=utf-8");
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() ||
        ec == bhttp::error::partial_message)
      return refuse(400, "400 Bad Request", "text/plain; charset=utf-8");
    close();
  }

  void onRequest(beast::error_code ec) {
    if (ec) return readFailed(ec);
    auto req = parser_->release();
    auto path = decodePath(req.target());
    if (!path) return refuse(400, "400 Bad Request", "text/plain; charset=utf-8");

    keepAlive_ = req.keep_alive();
    version_ = req.version();
    // One context per connection, reused: requests of a connection are served one at a time.
    Context& ctx = ctx_;
    ctx.reset(req.method_string(), req.target(), remoteAddr_, nullptr, server_->options.trustedProxies.get());
    ctx.setPath(std::move(*path));
    for (const auto& field : req) ctx.addRequestHeader(std::string(field.name_string()), std::string(field.value()));
    ctx.setBody(std::move(req.body()));

    server_->requestStarted();
    // Routes on the I/O thread never block, so only requests handed to a worker can be cancelled.
    if (server_->engine.dispatchFor(ctx) == Dispatch::IoThread) {
      run(ctx);
      return write(ctx);
    }
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    ctx.setCancelFlag(cancelled_);
    watchPeer();
    asio::post(server_->workers.impl().pool, [self = shared_from_this()] {
      self->run(self->ctx_);
      asio::post(self->socket_.get_executor(), [self] { self->write(self->ctx_); });
    });
  }

  void run(Context& ctx) {
    try {
      server_->engine.serve(ctx);
    } catch (const std::exception& e) {
      // Faults outside the recovery middleware still answer, and the server keeps serving.
      fmt::print(stderr, "[HTTP] request failed: {}\n", e.what());
      if (!ctx.written()) ctx.respond(500, "", "");
    }
  }

  // While a request runs, a readable socket that reads as end-of-stream means the client has gone.
  void watchPeer() {
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      char byte;
      ssize_t n = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) self->cancelled_->store(true);
    });
  }

  void write(const Context& ctx) {
    boost::system::error_code ignored;
    if (watching_) socket_.cancel(ignored);  // ends the peer watch
    watching_ = false;
    if (server_->stopping()) keepAlive_ = false;
    serialize(ctx, version_, keepAlive_, ctx.method() == "HEAD", out_);
    send(/*finishesRequest=*/true);
  }

  // Sends what is in out_.
  void send(bool finishesRequest) {
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), finishesRequest](beast::error_code ec, size_t) {
      self->afterWrite(ec, finishesRequest);
    });
  }

  void afterWrite(beast::error_code ec, bool finishesRequest) {
    // The buffer is reused for the next answer, but a large one is not held by an idle connection.
    if (out_.capacity() > kKeptOutputBytes) std::string().swap(out_);
    if (finishesRequest) server_->requestFinished();
    if (ec) return close();
    if (refused_) return lingerClose();
    if (!keepAlive_) return close();
    readHeader();
  }

  // After refusing a request whose body may still be arriving, stop sending and read what the client
  // still sends for a moment, so that closing does not reset the connection before it reads the answer.
  void lingerClose() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->timer_.cancel();
        return self->close();
      }
      self->drain();
    });
  }

  // Answers a request that could not be read and closes the connection.
  void refuse(int status, std::string_view body, std::string_view contentType) {
    keepAlive_ = false;
    refused_ = true;
    Context answer;
    answer.respond(status, contentType, std::string(body));
    serialize(answer, 11, /*keepAlive=*/false, /*head=*/false, out_);
    send(/*finishesRequest=*/false);
  }

  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  Server::Impl* server_;
  Socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string out_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  Context ctx_;
  std::string remoteAddr_;
  bool keepAlive_ = true;
  unsigned version_ = 11;
  bool waitingForRequest_ = false;
  bool refused_ = false;
  bool watching_ = false;
  std::array<char, 16384> scratch_;
};

void Server::Impl::accept() {
  asio::io_context& target = *iocs[nextContext++ % iocs.size()];
  acceptor.async_accept(target.get_executor(), [self = this](beast::error_code ec, Socket s) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (outOfResources(ec)) return self->acceptLater();
    if (!ec) {
      boost::system::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(self, std::move(s))->start();
    }
    self->accept();
  });
}

void Server::Impl::acceptLater() {
  acceptRetry.expires_after(kAcceptRetryDelay);
  acceptRetry.async_wait([self = this](beast::error_code ec) {
    if (!ec && self->acceptor.is_open()) self->accept();
  });
}

Server::Server(const Engine& engine, WorkerPool& workers, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, workers, std::move(options))) {}

Server::~Server() { impl_->stopAll(); }

std::expected<void, std::string> Server::listen() {
  const auto& o = impl_->options;
  std::string where = fmt::format("listen tcp {}:{}", o.host, o.port);
  boost::system::error_code ec;
  tcp::resolver resolver(*impl_->iocs[0]);
  auto results = o.host.empty() ? resolver.resolve("::", o.port, tcp::resolver::passive | tcp::resolver::numeric_host, ec)
                                : resolver.resolve(o.host, o.port, tcp::resolver::passive, ec);
  if (ec && o.host.empty())
    results = resolver.resolve("0.0.0.0", o.port, tcp::resolver::passive | tcp::resolver::numeric_host, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", where, ec.message()));
  tcp::endpoint ep = results.begin()->endpoint();
  auto& acc = impl_->acceptor;
  if (acc.open(ep.protocol(), ec); ec) return std::unexpected(fmt::format("{}: socket: {}", where, ec.message()));
  if (ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(!o.host.empty()), ec);
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (acc.bind(ep, ec); ec) return std::unexpected(fmt::format("{}: bind: {}", where, ec.message()));
  if (acc.listen(asio::socket_base::max_listen_connections, ec); ec)
    return std::unexpected(fmt::format("{}: listen: {}", where, ec.message()));
  return {};
}

uint16_t Server::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::serve() {
  for (auto& c : impl_->iocs) impl_->work.push_back(asio::make_work_guard(*c));
  impl_->accept();
  std::vector<std::thread> extra;
  for (size_t i = 1; i < impl_->iocs.size(); ++i) extra.emplace_back([this, i] { impl_->iocs[i]->run(); });
  impl_->iocs[0]->run();
  for (auto& t : extra) t.join();
}

std::expected<void, std::string> Server::shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<Impl::Session>> open;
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
  open.clear();

  std::unique_lock lock(s.mu);
  bool done = s.idle.wait_until(lock, deadline, [&s] { return s.activeRequests == 0; });
  lock.unlock();
  s.work.clear();
  s.stopAll();
  if (!done) return std::unexpected(std::string("context deadline exceeded"));
  return {};
}

}  // namespace http
