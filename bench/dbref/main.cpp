// The database's own limit for one route: N threads, each on its own connection, run the statements
// of one request in sequence, over and over, for a fixed time. The rate they reach is the ceiling
// any server in front of this database could reach for that route at that concurrency.
//
//   dbref --port P --user U --password-file F --database D --statements FILE [--host H]
//         [--threads 64] [--duration 10]
//
// FILE holds the statements of one request, each ended by a line that holds only ";;". "{rand}" in a
// statement becomes a fresh random number on every request (for writes that must not repeat).
// Prints one line: requests/s, p99 in milliseconds, and the number of failed requests.
//
//   dbref ... --listen PORT --body-file BODY [--loops N]
//
// The same statements behind the least an HTTP server can do: every request is answered by running
// the statements and sending BODY as a fixed JSON answer, with one database connection per accepted
// connection and nothing else (no routing, no JSON, no log). Without --loops: one thread per
// connection, blocking reads. With --loops N: N event loops (epoll) driving the client library's
// non-blocking calls, so that no thread switch lies on a request's path. Runs until killed. A load
// generator against it measures what a server in front of this database can reach on this machine,
// HTTP included.

#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::string statementsFile;
  int threads = 64;
  int durationSeconds = 10;
  int listenPort = 0;
  int loops = 0;
  std::string body;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "dbref: %s\n", message.c_str());
  std::exit(2);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--host") o.host = value;
    else if (flag == "--port") o.port = static_cast<unsigned>(std::stoul(value));
    else if (flag == "--user") o.user = value;
    else if (flag == "--password-file") o.password = readFile(value);
    else if (flag == "--database") o.database = value;
    else if (flag == "--statements") o.statementsFile = value;
    else if (flag == "--threads") o.threads = std::stoi(value);
    else if (flag == "--duration") o.durationSeconds = std::stoi(value);
    else if (flag == "--listen") o.listenPort = std::stoi(value);
    else if (flag == "--body-file") o.body = readFile(value);
    else if (flag == "--loops") o.loops = std::stoi(value);
    else die("unknown option " + std::string(flag));
  }
  while (!o.password.empty() && (o.password.back() == '\n' || o.password.back() == '\r')) o.password.pop_back();
  if (o.statementsFile.empty() || o.user.empty() || o.database.empty()) die("missing options");
  return o;
}

std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == ";;") {
      if (!current.empty()) out.push_back(current);
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  if (out.empty()) die("no statements");
  return out;
}

std::string withRandom(const std::string& sql, std::mt19937_64& rng) {
  std::string out = sql;
  for (size_t at = out.find("{rand}"); at != std::string::npos; at = out.find("{rand}", at))
    out.replace(at, 6, std::to_string(rng() % 100000000 + 1));
  return out;
}

struct Tally {
  std::vector<uint32_t> latencyUs;
  uint64_t failed = 0;
};

MYSQL* connect(const Options& o, bool nonblocking = false) {
  MYSQL* mysql = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (nonblocking) mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  if (!mysql_real_connect(mysql, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                          nullptr, 0))
    die(std::string("connect: ") + mysql_error(mysql));
  return mysql;
}

bool runRequest(MYSQL* mysql, const std::vector<std::string>& statements, std::mt19937_64& rng) {
  for (const std::string& sql : statements) {
    const std::string text = withRandom(sql, rng);
    if (mysql_real_query(mysql, text.data(), text.size()) != 0) return false;
    if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
  }
  return true;
}

// Database connections for the HTTP front: --threads of them (one per HTTP connection to come) opened
// before the load starts, so that connecting is not measured; given back when an HTTP connection ends.
class Stock {
 public:
  Stock(const Options& o, bool nonblocking) : o_(o), nonblocking_(nonblocking) {
    for (int i = 0; i < o.threads; ++i) free_.push_back(connect(o, nonblocking));
  }
  MYSQL* take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        MYSQL* mysql = free_.back();
        free_.pop_back();
        return mysql;
      }
    }
    return connect(o_, nonblocking_);
  }
  void give(MYSQL* mysql) {
    std::lock_guard lock(mu_);
    free_.push_back(mysql);
  }

 private:
  const Options& o_;
  const bool nonblocking_;
  std::mutex mu_;
  std::vector<MYSQL*> free_;
};

// The length of the first whole request in `in` (headers and body), or npos. Load generators write
// the header as "Content-Length".
size_t requestEnd(const std::string& in) {
  const size_t headers = in.find("\r\n\r\n");
  if (headers == std::string::npos) return std::string::npos;
  size_t body = 0;
  const size_t at = in.find("\r\nContent-Length:");
  if (at != std::string::npos && at < headers) body = std::strtoul(in.c_str() + at + 17, nullptr, 10);
  const size_t end = headers + 4 + body;
  return end <= in.size() ? end : std::string::npos;
}

bool sendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One keep-alive HTTP connection.
void serveConnection(Stock& stock, const std::vector<std::string>& statements, const std::string& answer,
                     const std::string& failure, int fd, unsigned seed) {
  mysql_thread_init();
  MYSQL* mysql = stock.take();
  std::mt19937_64 rng(seed);
  std::string in;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
    size_t end;
    bool ok = true;
    while (ok && (end = requestEnd(in)) != std::string::npos) {
      in.erase(0, end);
      ok = sendAll(fd, runRequest(mysql, statements, rng) ? answer : failure);
    }
    if (!ok) break;
  }
  ::close(fd);
  stock.give(mysql);
  mysql_thread_end();
}

constexpr int one = 1;

int listenOn(int port, int flags = 0) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | flags, 0);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0)
    die("cannot listen on port " + std::to_string(port));
  return listener;
}

// One HTTP connection of an event loop and the database connection that serves it.
struct LoopConnection {
  int fd = -1;
  MYSQL* mysql = nullptr;
  int dbFd = -1;
  std::string in;
  std::string out;
  size_t statement = 0;
  bool storing = false;  // the statement ran; its result is being read
  bool busy = false;     // a request is in the database
  bool failed = false;
};

class EventLoop {
 public:
  EventLoop(const Options& o, Stock& stock, const std::vector<std::string>& statements, const std::string& answer,
            const std::string& failure)
      : stock_(stock), statements_(statements), answer_(answer), failure_(failure), epoll_(::epoll_create1(0)),
        listener_(listenOn(o.listenPort, SOCK_NONBLOCK)), rng_(std::random_device{}()) {}

  [[noreturn]] void run() {
    add(listener_, EPOLLIN, nullptr);
    epoll_event events[256];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        auto* c = reinterpret_cast<LoopConnection*>(tag & ~uint64_t{1});
        if (!c) {
          acceptAll();
        } else if (tag & 1) {
          int ready = 0;
          if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ready |= MYSQL_WAIT_READ;
          if (events[i].events & EPOLLOUT) ready |= MYSQL_WAIT_WRITE;
          if (c->busy && ready) step(*c, ready);
        } else if (!c->busy) {
          readRequests(*c);
        }
      }
    }
  }

 private:
  // An event's data is its connection, with the low bit set for the database socket.
  void add(int fd, uint32_t events, LoopConnection* c, bool database = false) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = reinterpret_cast<uint64_t>(c) | (database ? 1 : 0);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }

  void acceptAll() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
      if (fd < 0) return;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto* c = new LoopConnection;
      c->fd = fd;
      c->mysql = stock_.take();
      c->dbFd = static_cast<int>(mysql_get_socket(c->mysql));
      // Both sockets stay registered, edge-triggered, for the life of the connection: no epoll_ctl
      // on a request's path. Statements are small enough never to wait for the database socket to
      // take them, so it is watched for reading only.
      add(fd, EPOLLIN | EPOLLET, c);
      add(c->dbFd, EPOLLIN | EPOLLET, c, true);
    }
  }

  void close(LoopConnection& c) {
    ::close(c.fd);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.dbFd, nullptr);
    stock_.give(c.mysql);
    delete &c;
  }

  void readRequests(LoopConnection& c) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return close(c);
      if (n < 0) break;
      c.in.append(buffer, static_cast<size_t>(n));
    }
    nextRequest(c);
  }

  void nextRequest(LoopConnection& c) {
    const size_t end = requestEnd(c.in);
    if (end == std::string::npos) return;
    c.in.erase(0, end);
    c.busy = true;
    c.failed = false;
    c.statement = 0;
    c.storing = false;
    step(c, 0);
  }

  // Runs the request's statements as far as the socket allows; `ready` is what the socket can do now
  // (0 to start the next call).
  void step(LoopConnection& c, int ready) {
    for (;;) {
      int status;
      if (!c.storing) {
        int err = 0;
        if (ready == 0) {
          current_ = withRandom(statements_[c.statement], rng_);
          status = mysql_real_query_start(&err, c.mysql, current_.data(), current_.size());
        } else {
          status = mysql_real_query_cont(&err, c.mysql, ready);
        }
        if (status != 0) return checkWait(status);
        if (err != 0) c.failed = true;
        c.storing = true;
        ready = 0;
      }
      MYSQL_RES* res = nullptr;
      if (ready == 0)
        status = mysql_store_result_start(&res, c.mysql);
      else
        status = mysql_store_result_cont(&res, c.mysql, ready);
      if (status != 0) return checkWait(status);
      if (res) mysql_free_result(res);
      c.storing = false;
      ready = 0;
      if (c.failed || ++c.statement == statements_.size()) break;
    }
    c.busy = false;
    // The answers are a few KB: the socket's buffer takes them whole, or the connection is dropped.
    if (!sendAll(c.fd, c.failed ? failure_ : answer_)) return close(c);
    nextRequest(c);
  }

  static void checkWait(int status) {
    if (status & MYSQL_WAIT_WRITE) die("a statement waited for the database socket to take it");
  }

  Stock& stock_;
  const std::vector<std::string>& statements_;
  const std::string& answer_;
  const std::string& failure_;
  int epoll_;
  int listener_;
  std::mt19937_64 rng_;
  std::string current_;
};

[[noreturn]] void serve(const Options& o, const std::vector<std::string>& statements) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             std::to_string(o.body.size()) + "\r\n\r\n" + o.body;
  const std::string failure = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
  Stock stock(o, o.loops > 0);
  if (o.loops > 0) {
    std::vector<std::thread> loops;
    for (int i = 0; i < o.loops; ++i)
      loops.emplace_back([&] {
        mysql_thread_init();
        EventLoop(o, stock, statements, answer, failure).run();
      });
    for (auto& t : loops) t.join();
    std::exit(0);
  }
  const int listener = listenOn(o.listenPort);
  for (unsigned seed = 1;; ++seed) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serveConnection, std::ref(stock), std::cref(statements), answer, failure, fd, seed).detach();
  }
}

void worker(const Options& o, const std::vector<std::string>& statements, std::atomic<int>& ready,
            const std::atomic<bool>& go, const std::atomic<bool>& stop, Tally& tally, unsigned seed) {
  mysql_thread_init();
  MYSQL* mysql = connect(o);
  std::mt19937_64 rng(seed);
  ready.fetch_add(1);
  while (!go.load()) std::this_thread::yield();
  while (!stop.load(std::memory_order_relaxed)) {
    const auto start = Clock::now();
    const bool ok = runRequest(mysql, statements, rng);
    if (stop.load(std::memory_order_relaxed)) break;
    if (!ok) ++tally.failed;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    tally.latencyUs.push_back(static_cast<uint32_t>(us));
  }
  mysql_close(mysql);
  mysql_thread_end();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::vector<std::string> statements = splitStatements(readFile(o.statementsFile));
  mysql_library_init(0, nullptr, nullptr);
  if (o.listenPort != 0) serve(o, statements);

  std::vector<Tally> tallies(static_cast<size_t>(o.threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < o.threads; ++i)
    threads.emplace_back(worker, std::cref(o), std::cref(statements), std::ref(ready), std::cref(go),
                         std::cref(stop), std::ref(tallies[static_cast<size_t>(i)]), static_cast<unsigned>(i + 1));
  while (ready.load() < o.threads) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::seconds(o.durationSeconds));
  stop = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : threads) t.join();

  std::vector<uint32_t> all;
  uint64_t failed = 0;
  for (const Tally& t : tallies) {
    all.insert(all.end(), t.latencyUs.begin(), t.latencyUs.end());
    failed += t.failed;
  }
  std::sort(all.begin(), all.end());
  const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
  std::printf("requests/s %.2f p99_ms %.2f failed %llu\n", static_cast<double>(all.size()) / seconds, p99,
              static_cast<unsigned long long>(failed));
  mysql_library_end();
  return 0;
}
