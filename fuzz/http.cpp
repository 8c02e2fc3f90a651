// The public server as a whole: the input goes, as raw bytes, down one loopback connection to an
// http::Server running the public router over in-memory repositories. Whatever arrives, the server
// must answer with well-formed HTTP responses (or close), never fail a request with 500 (the
// repositories cannot fail, so a 500 is an exception somewhere above them), and never hang. The input
// then goes again, cut into pieces that the server reads apart, and must get the same answers: where
// the reads of a connection break never changes what it is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cache/store.h"
#include "check.h"
#include "config/config.h"
#include "handler/article.h"
#include "handler/auth.h"
#include "handler/brand.h"
#include "handler/favorite.h"
#include "handler/health.h"
#include "handler/history.h"
#include "handler/street_snap.h"
#include "http/server.h"
#include "pkg/hashid/hashid.h"
#include "pkg/jwt/jwt.h"
#include "router/router.h"
#include "service/article.h"
#include "service/brand.h"
#include "service/favorite.h"
#include "service/history.h"
#include "service/street_snap.h"
#include "support/in_memory.h"

namespace {

namespace bhttp = boost::beast::http;
namespace memory = testing_support::in_memory;
using namespace std::chrono_literals;

constexpr size_t kMaxBodyBytes = 64 << 10;  // small, so that inputs can cross it
constexpr int kHangMillis = 5000;           // far beyond any answer of a healthy server
constexpr int kPieceGapMillis = 1;          // between pieces: the server reads what came before
// Tokens carry this time; the manager's clock stands still so that committed inputs stay valid.
constexpr int64_t kNow = 1700000000;

config::Config fuzzConfig() {
  config::Config cfg;
  cfg.server.mode = "release";
  cfg.server.maxBodyBytes = kMaxBodyBytes;
  cfg.jwt.secret = "fuzz-jwt-secret";
  cfg.upload.dir = (std::filesystem::temp_directory_path() / "fuzz-http-uploads").string();
  std::filesystem::create_directories(cfg.upload.dir);
  std::ofstream(cfg.upload.dir + "/look.txt") << "a look\n";
  return cfg;
}

// The application's object graph on in-memory repositories, serving on a free loopback port.
class App {
 public:
  App()
      : cfg_(fuzzConfig()),
        jwt_(cfg_.jwt.secret, 2h,
             [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); }),
        article_(
            handler::NewArticleHandler(service::NewArticleService(std::make_shared<memory::Articles>()))),
        brand_(handler::NewBrandHandler(service::NewBrandService(std::make_shared<memory::Brands>()))),
        snap_(handler::NewStreetSnapHandler(
            service::NewStreetSnapService(std::make_shared<memory::StreetSnaps>()))),
        auth_(handler::NewAuthHandler(service::NewAuthService(std::make_shared<memory::Users>(),
                                                              std::make_shared<memory::RefreshTokens>(), jwt_,
                                                              7200, cfg_.jwt.refreshExpireHours))),
        favorite_(
            handler::NewFavoriteHandler(service::NewFavoriteService(std::make_shared<memory::Favorites>()))),
        history_(handler::NewHistoryHandler(service::NewHistoryService(std::make_shared<memory::History>()))),
        engine_(router::New({.Config = &cfg_,
                             .JWT = &jwt_,
                             .Article = article_.get(),
                             .Brand = brand_.get(),
                             .StreetSnap = snap_.get(),
                             .Auth = auth_.get(),
                             .Favorite = favorite_.get(),
                             .History = history_.get(),
                             .Health = &health_,
                             .Cache = &cache_})),
        server_(*engine_, {.host = "127.0.0.1", .port = "0", .maxBodyBytes = kMaxBodyBytes}) {
    hashid::Init("fuzz-hashid-secret");
    FUZZ_CHECK(server_.listen().has_value());
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~App() {
    (void)server_.shutdown(std::chrono::steady_clock::now(), 2s);
    thread_.join();
  }
  uint16_t port() const { return server_.port(); }

 private:
  config::Config cfg_;
  jwt::Manager jwt_;
  // The catalogue cache is on, as a deployment may run it: its keys come from the request too.
  cache::Store cache_{1s, 1 << 20};
  std::unique_ptr<handler::ArticleHandler> article_;
  std::unique_ptr<handler::BrandHandler> brand_;
  std::unique_ptr<handler::StreetSnapHandler> snap_;
  handler::HealthHandler health_;
  std::unique_ptr<handler::AuthHandler> auth_;
  std::unique_ptr<handler::FavoriteHandler> favorite_;
  std::unique_ptr<handler::HistoryHandler> history_;
  std::unique_ptr<http::Engine> engine_;
  http::Server server_;
  std::thread thread_;
};

// Started on first use: under AFL that is in the forked child, which is where the threads must run.
App& app() {
  static App instance;
  return instance;
}

struct Exchange {
  std::string received;
  bool reset = false;  ///< the server reset the connection (it closed with input unread)
};

// Sends the input and reads until the server closes, both at once so that neither side can block the
// other; the write side is shut once everything is sent. With `cuts` (ascending offsets), the input
// goes in pieces, each written at once and followed by a pause.
Exchange exchange(uint16_t port, std::string_view input, const std::vector<size_t>& cuts = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Exchange ex;
  size_t sent = 0;
  size_t nextCut = 0;  // index into cuts
  bool sending = true;
  char buf[65536];
  for (;;) {
    if (sending && sent == input.size()) {
      ::shutdown(fd, SHUT_WR);
      sending = false;
    }
    const size_t pieceEnd = nextCut < cuts.size() ? cuts[nextCut] : input.size();
    const bool pausing = sending && sent == pieceEnd;
    pollfd p{
        .fd = fd, .events = static_cast<short>(POLLIN | (sending && !pausing ? POLLOUT : 0)), .revents = 0};
    const int ready = ::poll(&p, 1, pausing ? kPieceGapMillis : kHangMillis);
    if (pausing && ready == 0) {
      ++nextCut;
      continue;
    }
    FUZZ_CHECK(ready != 0 && "the server neither answered nor closed");
    if (ready < 0) continue;  // EINTR
    if (sending && !pausing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, input.data() + sent, pieceEnd - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) sending = false;  // the server closed first; read what it said
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        ex.received.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EAGAIN) continue;
      ex.reset = true;
      break;
    }
  }
  ::close(fd);
  return ex;
}

// Feeds the parser the whole text until it holds one complete message or fails; returns what it used.
template <class Parser>
size_t parseOne(Parser& parser, std::string_view text, boost::system::error_code& ec) {
  size_t used = 0;
  while (!parser.is_done() && used < text.size()) {
    const size_t n = parser.put(boost::asio::buffer(text.data() + used, text.size() - used), ec);
    used += n;
    if (ec || n == 0) break;
  }
  return used;
}

// The methods of the requests the input holds, read as the server reads them, up to the first one it
// cannot read (which the server answers with an error and a close).
std::vector<std::string> requestMethods(std::string_view input) {
  std::vector<std::string> methods;
  while (!input.empty()) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.header_limit(64 << 10);
    parser.body_limit(kMaxBodyBytes);
    boost::system::error_code ec;
    const size_t used = parseOne(parser, input, ec);
    if (ec || !parser.is_done()) break;
    methods.emplace_back(parser.get().method_string());
    input.remove_prefix(used);
  }
  return methods;
}

// Every complete response is well-formed HTTP and none is a 500. A response cut short is accepted
// only when the connection was reset.
void checkResponses(const std::vector<std::string>& methods, const Exchange& ex) {
  std::string_view rest = ex.received;
  size_t request = 0;
  while (!rest.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    // Answers to HEAD carry no body, except the refusal of a request the server could not take
    // (400, then it closes).
    const bool head = request < methods.size() && methods[request] == "HEAD";
    if (head && rest.substr(9, 3) != "400") parser.skip(true);
    boost::system::error_code ec;
    const size_t used = parseOne(parser, rest, ec);
    if (ec == bhttp::error::need_more || (!ec && !parser.is_done())) {
      FUZZ_CHECK(ex.reset && "a response was cut short");
      return;
    }
    FUZZ_CHECK(!ec && "the server sent something that is not an HTTP response");
    const unsigned status = parser.get().result_int();
    FUZZ_CHECK(status != 500);
    if (status != 100) ++request;  // an interim 100 Continue precedes the answer to the same request
    rest.remove_prefix(used);
  }
}

// The answers with what may differ between two runs blanked: the Date header and the tokens of a
// sign-in (the refresh token is random).
std::string comparable(std::string answers) {
  for (std::string_view mark : {"\r\nDate: ", "\"access_token\":\"", "\"refresh_token\":\""})
    for (size_t at = answers.find(mark); at != std::string::npos; at = answers.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const size_t end = answers.find_first_of(mark.back() == '"' ? "\"" : "\r", from);
      if (end == std::string::npos) break;
      answers.replace(from, end - from, "-");
    }
  return answers;
}

// Up to six cuts, the same for the same input.
std::vector<size_t> cutsFor(std::string_view input) {
  std::vector<size_t> cuts;
  if (input.size() < 2) return cuts;
  std::mt19937_64 random(std::hash<std::string_view>{}(input));
  cuts.resize(1 + random() % 6);
  for (size_t& cut : cuts) cut = 1 + random() % (input.size() - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Exchange ex = exchange(app().port(), input);
  checkResponses(requestMethods(input), ex);
  const std::vector<size_t> cuts = cutsFor(input);
  if (cuts.empty()) return 0;
  const Exchange split = exchange(app().port(), input, cuts);
  // A reset can cut either run's answers short at a different byte.
  if (!ex.reset && !split.reset)
    FUZZ_CHECK(comparable(split.received) == comparable(ex.received) &&
               "a split input was answered otherwise");
  return 0;
}
