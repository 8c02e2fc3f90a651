// How a connection writes its answers: the head and body from one buffer, files by sendfile(2), and the
// lingering close after a refusal.
#include <sys/sendfile.h>

#include <cerrno>

#include "http/answer.h"
#include "http/session.h"

namespace http {

namespace {

// Output buffer capacity a connection keeps between answers.
constexpr size_t kKeptOutputBytes = 16 << 10;

// Bytes of a file sent per round before other connections of the thread get their turn.
constexpr uint64_t kFileTurnBytes = 4 << 20;

}  // namespace

void Session::write(Context& ctx) {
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
  send();
}

// Sends what is in out_, then the file body if there is one. Each write that moves bytes renews the
// send deadline: a slow reader is fine, one that reads nothing (or too little) is not.
void Session::send() {
  sent_ = 0;
  sendStarted_ = std::chrono::steady_clock::now();
  sendMore();
}

void Session::setSendDeadline() {
  setDeadline(progressDeadline(server_->options.sendTimeout, sendStarted_, sent_ + fileSent_,
                               server_->options.minSendRate));
}

void Session::sendMore() {
  setSendDeadline();
  // Most answers fit the socket's buffer: written here, they cost the loop no further turn.
  beast::error_code ec;
  const size_t n = socket_.write_some(asio::buffer(out_.data() + sent_, out_.size() - sent_), ec);
  if (ec != asio::error::would_block && ec != asio::error::try_again) return wrote(ec, n);
  socket_.async_write_some(
      asio::buffer(out_.data() + sent_, out_.size() - sent_),
      [self = shared_from_this()](beast::error_code ec, size_t n) { self->wrote(ec, n); });
}

void Session::wrote(beast::error_code ec, size_t n) {
  sent_ += n;
  if (ec) return afterWrite(ec);
  if (sent_ < out_.size()) return sendMore();
  if (file_) return sendFile();
  afterWrite({});
}

// The file goes from the page cache to the socket without passing through our memory.
void Session::sendFile() {
  setSendDeadline();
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
      setSendDeadline();
      socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->afterWrite(ec);
        self->sendFile();
      });
      return;
    }
    // The file shrank or could not be read: the length already sent cannot be kept.
    return afterWrite(n == 0 ? asio::error::eof : beast::error_code(errno, boost::system::system_category()));
  }
  afterWrite({});
}

void Session::afterWrite(beast::error_code ec) {
  file_.reset();
  fileSent_ = 0;
  // The buffer is reused for the next answer, but a large one is not held by an idle connection.
  if (out_.capacity() > kKeptOutputBytes) std::string().swap(out_);
  requestFinished();
  if (ec) return close();
  if (refused_) return lingerClose();
  if (!keepAlive_) return close();
  awaitRequest();
}

// After refusing a request whose body may still be arriving, stop sending and read what the client
// still sends for a moment, so that closing does not reset the connection before it reads the answer.
void Session::lingerClose() {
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

void Session::drain() {
  socket_.async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) {
      self->timer_.cancel();
      return self->close();
    }
    self->drain();
  });
}

// Answers a request that could not be read and closes the connection.
void Session::refuse(const Refusal& refusal) {
  keepAlive_ = false;
  refused_ = true;
  if (server_->measured) server_->measured->requestRefused(refusal.status);
  Context answer;
  answer.respond(refusal.status, refusal.contentType, std::string(refusal.body));
  serialize(answer, 11, /*keepAlive=*/false, /*head=*/false, out_);
  send();
}

}  // namespace http
