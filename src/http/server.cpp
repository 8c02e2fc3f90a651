#include "http/server.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/context.h"
#include "http/middleware.h"
#include "http/route_tree.h"
#include "http/server_metrics.h"
#include "http/target.h"
#include "pkg/fiber/fiber.h"
#include "pkg/output/console.h"
#include "pkg/text/ascii.h"
#include "pkg/text/space.h"
#include "pkg/timefmt/second_cache.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct WorkerPool::Impl {
  explicit Impl(Options o) : options(std::move(o)), work(asio::make_work_guard(ioc)) {
    for (size_t i = 0; i < std::max<size_t>(options.threads, 1); ++i)
      threads.emplace_back([this] {
        // Per thread on Linux: the pool's threads only.
        if (options.niceness != 0)
          (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), options.niceness);
        ioc.run();
      });
    if (options.metrics) measure(*options.metrics);
  }
  void measure(metrics::Registry& registry) {
    const prometheus::Labels labels{{"pool", options.name}};
    queueWait = &registry
                     .histogram("catalogue_worker_queue_wait_seconds",
                                "Time a request's job waited for a free thread of a worker pool.")
                     .Add(labels, metrics::durationBuckets());
    refused = &registry
                   .counter("catalogue_worker_jobs_refused_total",
                            "Jobs refused at once because the pool's queue was full (sign-in answers 503).")
                   .Add(labels);
    prometheus::Gauge* length =
        &registry.gauge("catalogue_worker_queue_length", "Jobs waiting for a free thread of a worker pool.")
             .Add(labels);
    scrapeHook = registry.onScrape(
        [this, length] { length->Set(static_cast<double>(queued.load(std::memory_order_relaxed))); });
  }
  Options options;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::atomic<size_t> pending{0};  // posted and not yet finished
  std::atomic<size_t> queued{0};   // posted and not yet started, when measured
  prometheus::Histogram* queueWait = nullptr;
  prometheus::Counter* refused = nullptr;
  std::unique_ptr<metrics::Registry::Refresher> scrapeHook;
};

WorkerPool::WorkerPool(Options options) : impl_(std::make_unique<Impl>(options)) {}
WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::tryPost(std::function<void()> job) {
  Impl& p = *impl_;
  if (p.options.maxQueued > 0) {
    const size_t limit = p.threads.size() + p.options.maxQueued;
    if (p.pending.fetch_add(1, std::memory_order_relaxed) >= limit) {
      p.pending.fetch_sub(1, std::memory_order_relaxed);
      if (p.refused) p.refused->Increment();
      return false;
    }
    job = [&p, job = std::move(job)] {
      job();
      p.pending.fetch_sub(1, std::memory_order_relaxed);
    };
  }
  if (p.queueWait) {
    p.queued.fetch_add(1, std::memory_order_relaxed);
    job = [&p, job = std::move(job), posted = std::chrono::steady_clock::now()] {
      p.queued.fetch_sub(1, std::memory_order_relaxed);
      p.queueWait->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count());
      job();
    };
  }
  asio::post(p.ioc, std::move(job));
  return true;
}

void WorkerPool::join() {
  impl_->work.reset();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

namespace {

const std::string& httpDate() {
  thread_local timefmt::SecondCache cache(timefmt::kHttpDate, timefmt::Zone::kUtc);
  return cache.now();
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

// A request that waits is watched for its client leaving only once it has run this long: watching
// costs a system call, and nearly every request ends sooner, when there is nothing left to stop.
constexpr auto kUnwatchedFor = std::chrono::milliseconds(50);

bool bodyForbidden(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

struct Server::Impl {
  class Session;

  Impl(const Engine& e, ServerOptions o)
      : engine(e),
        options(std::move(o)),
        iocs(makeContexts(options.ioThreads)),
        loops(makeLoops(iocs)),
        acceptor(*iocs[0]),
        acceptRetry(*iocs[0]),
        sweeper(*iocs[0]) {
    if (!options.metrics) return;
    measured = std::make_unique<ServerMetrics>(*options.metrics, options.listener, engine);
    scrapeHook = options.metrics->onScrape([this] {
      size_t open = 0;
      {
        std::lock_guard lock(mu);
        open = sessions.size();
      }
      measured->setOpen(open, activeRequests.load(std::memory_order_relaxed));
    });
  }
  // Sessions destroyed with the io_contexts below must not resume accepting.
  ~Impl() { closing = true; }

  // One io_context per I/O thread: a connection lives on one thread, and no thread has to wake another.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }
  static std::vector<std::unique_ptr<fiber::Loop>> makeLoops(
      const std::vector<std::unique_ptr<asio::io_context>>& contexts) {
    std::vector<std::unique_ptr<fiber::Loop>> v;
    for (const auto& c : contexts) v.push_back(std::make_unique<fiber::Loop>(*c));
    return v;
  }

  const Engine& engine;
  ServerOptions options;

  // Declared before the io_contexts so that sessions destroyed with their pending handlers can still
  // unregister themselves.
  std::mutex mu;
  std::condition_variable idle;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool acceptPaused = false;  // at maxConnections; guarded by mu
  std::atomic<bool> closing{false};
  std::atomic<size_t> activeRequests{0};
  size_t workerJobs = 0;  // jobs handed to a worker pool and not yet returned; guarded by mu
  std::atomic<bool> shuttingDown{false};

  std::vector<std::unique_ptr<asio::io_context>> iocs;
  // The fibers of each io_context; they end first, so that no database socket stays registered with a
  // reactor that is gone.
  std::vector<std::unique_ptr<fiber::Loop>> loops;
  size_t nextContext = 0;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  asio::steady_timer sweeper;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<ServerMetrics> measured;  // null: not measured
  // Last, so that no scrape reads the members above while they go.
  std::unique_ptr<metrics::Registry::Refresher> scrapeHook;

  void stopAll() {
    for (auto& c : iocs) c->stop();
  }
  // A job on a route's own pool holds a session, whose end reaches back into this server: the server may go
  // only once every job has returned.
  void jobPosted() {
    std::lock_guard lock(mu);
    ++workerJobs;
  }
  void jobReturned() {
    std::lock_guard lock(mu);
    if (--workerJobs == 0) idle.notify_all();
  }
  void waitForWorkerJobs() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return workerJobs == 0; });
  }
  void accept();
  void acceptLater();
  bool atCapacity();
  void sessionEnded(Session* session);
  void sweep();
  void requestStarted() { activeRequests.fetch_add(1, std::memory_order_relaxed); }
  void requestFinished() {
    if (activeRequests.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown.load()) {
      std::lock_guard lock(mu);
      idle.notify_all();
    }
  }
  bool stopping() const { return shuttingDown.load(std::memory_order_relaxed); }

  // How often deadlines and running requests are looked at: a quarter of the shortest deadline,
  // between 5 ms and a second, and at least as often as a request may go unwatched.
  std::chrono::milliseconds sweepPeriod() const {
    std::chrono::milliseconds shortest{0};
    for (auto t : {options.headerTimeout, options.bodyTimeout, options.sendTimeout, options.idleTimeout})
      if (t.count() > 0 && (shortest.count() == 0 || t < shortest)) shortest = t;
    if (shortest.count() == 0) return kUnwatchedFor;
    return std::min(std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000)),
                    kUnwatchedFor);
  }
};

namespace {

using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// The response head and, unless there is none or it is a file's, the body in one buffer (`out`, whose
// capacity is reused).
void serialize(const Context& ctx, unsigned version, bool keepAlive, bool head, std::string& out) {
  int status = ctx.status();
  const std::string& body = ctx.responseBody();
  const auto& file = ctx.fileBody();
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
    if (text::equalsIgnoreCase(name, "Content-Length")) {
      explicitLength = value;
      continue;
    }
    appendHeader(out, name, value);
  }
  appendHeader(out, "Date", httpDate());
  if (!bodyForbidden(status)) {
    if (file)
      appendHeader(out, "Content-Length", std::to_string(file->length()));
    else if (head && !explicitLength.empty())
      appendHeader(out, "Content-Length", explicitLength);
    else
      appendHeader(out, "Content-Length", std::to_string(body.size()));
  }
  if (!keepAlive && version != 10) appendHeader(out, "Connection", "close");
  if (keepAlive && version == 10) appendHeader(out, "Connection", "keep-alive");
  out.append("\r\n");
  if (!head && !bodyForbidden(status)) out.append(body);
}

// A header line that begins with white space continues the line before it (obsolete line folding),
// which peers may join differently: refused. `header` is the request's header block.
bool hasFoldedLine(std::string_view header) {
  for (size_t i = header.find('\n'); i != std::string_view::npos && i + 1 < header.size();
       i = header.find('\n', i + 1))
    if (header[i + 1] == ' ' || header[i + 1] == '\t') return true;
  return false;
}

enum class Framing { Sound, Bad, UnknownCoding };

// How the body of a request is delimited must be read one way only, or a peer in front of us could
// read another request into it: a transfer coding list must end in a single "chunked", cannot come with
// a length or in HTTP/1.0. Codings other than chunked are not decoded here.
Framing framingOf(const bhttp::request<bhttp::string_body>& req) {
  auto codings = req.equal_range(bhttp::field::transfer_encoding);
  if (codings.first == codings.second) return Framing::Sound;
  if (req.version() < 11 || req.find(bhttp::field::content_length) != req.end()) return Framing::Bad;
  std::vector<std::string_view> list;
  for (auto it = codings.first; it != codings.second; ++it) {
    std::string_view value = it->value();
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view coding = text::trimAsciiSpace(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      if (!coding.empty()) list.push_back(coding);
    }
  }
  if (list.empty() || !text::equalsIgnoreCase(list.back(), "chunked")) return Framing::Bad;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (text::equalsIgnoreCase(list[i], "chunked")) return Framing::Bad;
  return list.size() == 1 ? Framing::Sound : Framing::UnknownCoding;
}

// Bytes asked of the socket per read, and of a file per round of sending before other connections of
// the thread get their turn.
constexpr size_t kReadBytes = 16 << 10;
constexpr uint64_t kFileTurnBytes = 4 << 20;

using SteadyTime = std::chrono::steady_clock::time_point;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

}  // namespace

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl* server, fiber::Loop& loop, Socket socket)
      : server_(server), loop_(loop), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) remoteAddr_ = ep.address().to_string();
    // Files are sent with sendfile(2), which must not block the thread.
    socket_.native_non_blocking(true, ec);
    // A first write is tried at once, and must report a full buffer rather than wait for room.
    socket_.non_blocking(true, ec);
  }

  void start() {
    {
      std::lock_guard lock(server_->mu);
      server_->sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
  }

  ~Session() { server_->sessionEnded(this); }

  /// Closes the connection when it is waiting for a request (called on shutdown).
  void closeIfIdle() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->waitingForRequest_) self->close();
    });
  }

  /// Whether the current deadline has passed; safe from any thread.
  bool pastDeadline(SteadyTime now) const {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
  }
  /// Closes the connection if its deadline has passed by the time its own thread looks.
  void expire() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->pastDeadline(std::chrono::steady_clock::now())) self->close();
    });
  }

  /// Whether a request has run unwatched for long enough; safe from any thread.
  bool watchDue(SteadyTime now) const {
    return now.time_since_epoch().count() >= watchFrom_.load(std::memory_order_relaxed);
  }
  /// Watches the client of the request in progress, if there still is one when its own thread looks.
  void watch() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->watchFrom_.exchange(kNoDeadline, std::memory_order_relaxed) != kNoDeadline) self->watchPeer();
    });
  }

 private:
  void setDeadline(std::chrono::milliseconds limit) {
    int64_t at = kNoDeadline;
    if (limit.count() > 0) at = (std::chrono::steady_clock::now() + limit).time_since_epoch().count();
    deadline_.store(at, std::memory_order_relaxed);
  }

  // Waits for the first byte of the next request (bytes of a pipelined one may be here already).
  void awaitRequest() {
    if (server_->stopping()) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.maxHeaderBytes));
    parser_->body_limit(server_->options.maxBodyBytes);
    // A pipelined request starts from the loop: this may run in a fiber, right after the answer
    // went out, and a fiber cannot start another; nor may a client's pipeline deepen the stack.
    if (buffer_.size() > 0)
      return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->startHeader(); });
    waitingForRequest_ = true;
    setDeadline(server_->options.idleTimeout);
    socket_.async_read_some(buffer_.prepare(kReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->readFailed(ec);
                              self->startHeader();
                            });
  }

  void startHeader() {
    setDeadline(server_->options.headerTimeout);
    parseHeader();
  }

  // The parser takes the header only once all of it has arrived, so the bytes it took are the header.
  void parseHeader() {
    beast::error_code ec;
    auto data = buffer_.data();
    size_t used = parser_->put(data, ec);
    if (ec == bhttp::error::need_more) return readHeaderMore();
    if (ec) return readFailed(ec);
    bool folded = hasFoldedLine(std::string_view(static_cast<const char*>(data.data()), used));
    buffer_.consume(used);
    if (folded) return refuse(400, "400 Bad Request", "text/plain; charset=utf-8");
    onHeader();
  }

  void readHeaderMore() {
    socket_.async_read_some(buffer_.prepare(kReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              if (ec == asio::error::eof) {
                                beast::error_code partial;
                                self->parser_->put_eof(partial);
                                return self->readFailed(partial ? partial : ec);
                              }
                              if (ec) return self->readFailed(ec);
                              self->parseHeader();
                            });
  }

  void onHeader() {
    waitingForRequest_ = false;
    auto& req = parser_->get();
    switch (framingOf(req)) {
      case Framing::Sound:
        break;
      case Framing::Bad:
        return refuse(400, "400 Bad Request", "text/plain; charset=utf-8");
      case Framing::UnknownCoding:
        return refuse(501, "501 Not Implemented", "text/plain; charset=utf-8");
    }
    if (auto length = parser_->content_length(); length && *length > server_->options.maxBodyBytes)
      return refuse(413, R"({"error":"request body too large"})", "application/json; charset=utf-8");
    auto expect = req[bhttp::field::expect];
    if (!expect.empty() && text::equalsIgnoreCase(expect, "100-continue") && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      setDeadline(server_->options.sendTimeout);
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    // A request without a body is complete with its header: no second read round.
    if (parser_->is_done()) return onRequest();
    readBody();
  }

  // One read at a time, so that the body deadline runs between two reads.
  void readBody() {
    setDeadline(server_->options.bodyTimeout);
    bhttp::async_read_some(socket_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->readFailed(ec);
                             if (self->parser_->is_done()) return self->onRequest();
                             self->readBody();
                           });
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

  void onRequest() {
    setDeadline(std::chrono::milliseconds(0));
    auto req = parser_->release();
    auto path = decodePath(req.target());
    if (!path) return refuse(400, "400 Bad Request", "text/plain; charset=utf-8");

    keepAlive_ = req.keep_alive();
    version_ = req.version();
    // One context per connection, reused: requests of a connection are served one at a time.
    Context& ctx = ctx_;
    ctx.reset(req.method_string(), req.target(), remoteAddr_, nullptr, server_->options.trustedProxies.get());
    ctx.setPath(std::move(*path));
    for (const auto& field : req) ctx.addRequestHeader(field.name_string(), field.value());
    ctx.setBody(std::move(req.body()));

    server_->requestStarted();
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
        self->write(self->ctx_);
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
  void run(Context& ctx, const HandlersChain* chain) {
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
  void watchPeer() {
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      char byte;
      ssize_t n = ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) self->cancelled_->store(true);
    });
  }

  void write(Context& ctx) {
    boost::system::error_code ignored;
    watchFrom_.store(kNoDeadline, std::memory_order_relaxed);
    if (watching_) socket_.cancel(ignored);  // ends the peer watch
    watching_ = false;
    if (server_->stopping()) keepAlive_ = false;
    if (server_->measured) server_->measured->requestDone(ctx, std::chrono::steady_clock::now() - started_);
    const bool head = ctx.method() == "HEAD";
    serialize(ctx, version_, keepAlive_, head, out_);
    file_ = ctx.takeFileBody();
    if (head || bodyForbidden(ctx.status())) file_.reset();
    send(/*finishesRequest=*/true);
  }

  // Sends what is in out_, then the file body if there is one. Each write that moves bytes renews the
  // send deadline: a slow reader is fine, one that reads nothing is not.
  void send(bool finishesRequest) {
    sent_ = 0;
    finishesRequest_ = finishesRequest;
    sendMore();
  }

  void sendMore() {
    setDeadline(server_->options.sendTimeout);
    // Most answers fit the socket's buffer: written here, they cost the loop no further turn.
    beast::error_code ec;
    const size_t n = socket_.write_some(asio::buffer(out_.data() + sent_, out_.size() - sent_), ec);
    if (ec != asio::error::would_block && ec != asio::error::try_again) return wrote(ec, n);
    socket_.async_write_some(asio::buffer(out_.data() + sent_, out_.size() - sent_),
                             [self = shared_from_this()](beast::error_code ec, size_t n) { self->wrote(ec, n); });
  }

  void wrote(beast::error_code ec, size_t n) {
    sent_ += n;
    if (ec) return afterWrite(ec);
    if (sent_ < out_.size()) return sendMore();
    if (file_) return sendFile();
    afterWrite({});
  }

  // The file goes from the page cache to the socket without passing through our memory.
  void sendFile() {
    setDeadline(server_->options.sendTimeout);
    uint64_t turn = 0;
    while (fileSent_ < file_->length()) {
      if (turn >= kFileTurnBytes) {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->sendFile(); });
        return;
      }
      off_t offset = static_cast<off_t>(file_->offset() + fileSent_);
      size_t want = static_cast<size_t>(std::min<uint64_t>(file_->length() - fileSent_, kFileTurnBytes));
      ssize_t n = ::sendfile(socket_.native_handle(), file_->fd(), &offset, want);
      if (n > 0) {
        fileSent_ += static_cast<uint64_t>(n);
        turn += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->afterWrite(ec);
          self->sendFile();
        });
        return;
      }
      // The file shrank or could not be read: the length already sent cannot be kept.
      return afterWrite(n == 0 ? asio::error::eof
                               : beast::error_code(errno, boost::system::system_category()));
    }
    afterWrite({});
  }

  void afterWrite(beast::error_code ec) {
    file_.reset();
    fileSent_ = 0;
    // The buffer is reused for the next answer, but a large one is not held by an idle connection.
    if (out_.capacity() > kKeptOutputBytes) std::string().swap(out_);
    if (finishesRequest_) server_->requestFinished();
    finishesRequest_ = false;
    if (ec) return close();
    if (refused_) return lingerClose();
    if (!keepAlive_) return close();
    awaitRequest();
  }

  // After refusing a request whose body may still be arriving, stop sending and read what the client
  // still sends for a moment, so that closing does not reset the connection before it reads the answer.
  void lingerClose() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(std::chrono::milliseconds(0));
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    scratch_ = std::make_unique<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(*scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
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
    if (server_->measured) server_->measured->requestRefused(status);
    Context answer;
    answer.respond(status, contentType, std::string(body));
    serialize(answer, 11, /*keepAlive=*/false, /*head=*/false, out_);
    send(/*finishesRequest=*/false);
  }

  void close() {
    setDeadline(std::chrono::milliseconds(0));
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  Server::Impl* server_;
  fiber::Loop& loop_;
  Socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string out_;
  size_t sent_ = 0;
  bool finishesRequest_ = false;
  std::optional<FileBody> file_;
  uint64_t fileSent_ = 0;
  std::atomic<int64_t> deadline_{kNoDeadline};  // steady-clock ticks; read by the sweeper
  std::atomic<int64_t> watchFrom_{kNoDeadline};  // when a running request is to be watched; likewise
  std::shared_ptr<std::atomic<bool>> cancelled_;
  Context ctx_;
  std::string remoteAddr_;
  SteadyTime started_{};  // of the request in progress, when measured
  bool keepAlive_ = true;
  unsigned version_ = 11;
  bool waitingForRequest_ = false;
  bool refused_ = false;
  bool watching_ = false;
  std::unique_ptr<std::array<char, 16384>> scratch_;  // only while lingering
};

bool Server::Impl::atCapacity() {
  if (options.maxConnections == 0) return false;
  std::lock_guard lock(mu);
  if (sessions.size() < options.maxConnections) return false;
  acceptPaused = true;
  if (measured) measured->capReached();
  return true;
}

void Server::Impl::sessionEnded(Session* session) {
  std::lock_guard lock(mu);
  sessions.erase(session);
  if (!acceptPaused || sessions.size() >= options.maxConnections || closing) return;
  acceptPaused = false;
  asio::post(*iocs[0], [this] { accept(); });
}

// Closes the connections whose deadline has passed. Sessions in the map are alive while the lock is
// held (a destructor unregisters under it first).
void Server::Impl::sweep() {
  std::vector<std::shared_ptr<Session>> expired, unwatched;
  {
    const SteadyTime now = std::chrono::steady_clock::now();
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
  expired.clear();
  unwatched.clear();
  sweeper.expires_after(sweepPeriod());
  sweeper.async_wait([this](beast::error_code ec) {
    if (!ec) sweep();
  });
}

void Server::Impl::accept() {
  const size_t at = nextContext++ % iocs.size();
  acceptor.async_accept(iocs[at]->get_executor(), [self = this, at](beast::error_code ec, Socket s) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (outOfResources(ec)) return self->acceptLater();
    if (!ec) {
      boost::system::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      if (self->measured) self->measured->connectionAccepted();
      std::make_shared<Session>(self, *self->loops[at], std::move(s))->start();
    }
    // At the cap, new connections wait in the listen queue until a session ends.
    if (self->atCapacity()) return;
    self->accept();
  });
}

void Server::Impl::acceptLater() {
  acceptRetry.expires_after(kAcceptRetryDelay);
  acceptRetry.async_wait([self = this](beast::error_code ec) {
    if (!ec && self->acceptor.is_open()) self->accept();
  });
}

Server::Server(const Engine& engine, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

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
  if (ec && o.host.empty())
    results = resolver.resolve("0.0.0.0", o.port, tcp::resolver::passive | tcp::resolver::numeric_host, ec);
  if (ec)
    return std::unexpected(
        fmt::format("resolve {}:{}: {}", o.host.empty() ? "0.0.0.0" : o.host, o.port, ec.message()));
  tcp::endpoint ep = results.begin()->endpoint();
  const std::string where = addressText(ep);
  auto& acc = impl_->acceptor;
  if (acc.open(ep.protocol(), ec); ec)
    return std::unexpected(fmt::format("open a socket for {}: {}", where, ec.message()));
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
  for (auto& c : impl_->iocs) impl_->work.push_back(asio::make_work_guard(*c));
  impl_->accept();
  impl_->sweep();
  std::vector<std::thread> extra;
  for (size_t i = 1; i < impl_->iocs.size(); ++i) extra.emplace_back([this, i] { impl_->iocs[i]->run(); });
  impl_->iocs[0]->run();
  for (auto& t : extra) t.join();
}

std::expected<void, std::string> Server::shutdown(std::chrono::steady_clock::time_point start,
                                                  std::chrono::milliseconds limit) {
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
  bool done = s.idle.wait_until(lock, start + limit, [&s] { return s.activeRequests == 0; });
  lock.unlock();
  s.work.clear();
  s.stopAll();
  if (!done) return std::unexpected(fmt::format("shutdown did not finish within {}", limitText(limit)));
  return {};
}

}  // namespace http
