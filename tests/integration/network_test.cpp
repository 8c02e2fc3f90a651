// What a real network does to requests that loopback hides: bytes split across reads, clients that
// send more than they should, forwarding headers from anywhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/route_tree.h"
#include "http/server.h"
#include "pkg/netaddr/netaddr.h"
#include "support/http_client.h"
#include "support/running_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::closedWithin;
using testing_support::readUntilClosed;
using testing_support::RunningServer;

// A connection from a loopback address of the test's choosing, writing each piece at once
// (TCP_NODELAY) and pausing between pieces, so that the server reads them apart.
int connectFrom(const char* source, uint16_t port) {
  // Returns a connected socket that the caller must close, or -1.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Binding before connecting fixes the source address. The source port stays 0, so the kernel
  // picks a free one and several connections can share an address.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The answers to `stream` sent in pieces cut at `cuts`, up to the server's close, with every Date
// header's value blanked.
std::string answersTo(uint16_t port, std::string_view stream, const std::vector<size_t>& cuts) {
  int fd = connectFrom("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  size_t from = 0;
  // Cuts must ascend and lie within the stream, because cut - from is unsigned and would wrap. For
  // ten bytes, {1, 5} sends bytes 0, 1 to 4 and, after the loop, 5 to 9. MSG_NOSIGNAL matters
  // because the server may close early, and a SIGPIPE would end the test process.
  for (size_t cut : cuts) {
    ::send(fd, stream.data() + from, cut - from, MSG_NOSIGNAL);
    from = cut;
    std::this_thread::sleep_for(2ms);
  }
  ::send(fd, stream.data() + from, stream.size() - from, MSG_NOSIGNAL);
  // Reads to the close, so a stream should end in a request after which the server closes;
  // otherwise the call can only run into its time limit.
  std::string answers = readUntilClosed(fd, 3s);
  ::close(fd);
  // Answers made in different seconds would otherwise differ. The value starts 8 characters after
  // the match, the length of "\r\nDate: ", and the search for its end starts at + 2 to step over
  // the leading line break. "\r\nDate: Mon, ...\r\n" becomes "\r\nDate: -\r\n".
  for (size_t at = answers.find("\r\nDate: "); at != std::string::npos;
       at = answers.find("\r\nDate: ", at + 2))
    answers.replace(at + 8, answers.find("\r\n", at + 2) - at - 8, "-");
  return answers;
}

// Routes that show what the server made of a request: its headers, its body, the client it resolved.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() : engine_(http::Mode::Test) {
    // Echoes the request line, the headers, the resolved client and then the body, so tests can
    // compare what the server understood and not just a status.
    auto show = [](http::Context& ctx) {
      std::string seen = std::string(ctx.method()) + " " + std::string(ctx.target()) + "\n";
      for (const auto& [name, value] : ctx.requestHeaders()) seen += name + ": " + value + "\n";
      seen += "client " + ctx.clientIP() + "\n" + std::string(ctx.body());
      ctx.respond(200, "text/plain", seen);
    };
    engine_.root().GET("/show", {show});
    engine_.root().POST("/show", {show});
    engine_.root().GET("/fast", {[](http::Context& ctx) { ctx.respond(200, "text/plain", "ok"); }});
  }
  // Host, port and proxies are overwritten whatever the caller passed; tests choose only the
  // limits. Port "0" lets the system pick one, which is returned.
  uint16_t start(http::ServerOptions options = {}) {
    options.host = "127.0.0.1";
    options.port = "0";
    options.trustedProxies = trusted_;
    running_ = std::make_unique<RunningServer>(engine_, std::move(options));
    return running_->port();
  }

  // Declared before running_ and so destroyed after it: the server is gone before the engine it
  // was given.
  http::Engine engine_;
  std::shared_ptr<const netaddr::RangeSet> trusted_ =
      std::make_shared<const netaddr::RangeSet>(netaddr::RangeSet::parse({"127.0.0.0/8"}).value());
  std::unique_ptr<RunningServer> running_;
};

// Every cut of a request (a sample of them in the longer streams) gets the answers of the whole.
TEST_F(NetworkTest, SplitWritesGetTheAnswersOfTheWhole) {
  uint16_t port = start();
  // Between them the streams hold a plain request, two requests back to back, a chunked body with
  // an extension and a trailer, an Expect header and a folded header line, so that cuts fall
  // inside different parser states.
  const std::string streams[] = {
      "GET /show HTTP/1.1\r\nHost: localhost\r\nUser-Agent: curl/8\r\nAccept: */*\r\nX-Forwarded-For: "
      "203.0.113.5\r\n"
      "Connection: close\r\n\r\n",
      "POST /show HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello worldGET /fast HTTP/1.1\r\nHost: "
      "x\r\n"
      "Connection: close\r\n\r\n",
      "POST /show HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: dropped\r\n\r\n",
      "POST /show HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: "
      "close\r\n\r\nbody",
      "GET /show HTTP/1.1\r\nHost: x\r\nX-Bad: a\r\n folded\r\n\r\n",
  };
  for (const std::string& stream : streams) {
    const std::string whole = answersTo(port, stream, {});
    // Without this check, a server that answered nothing would pass, since empty answers equal
    // each other.
    ASSERT_NE(whole.find("HTTP/1.1 "), std::string::npos) << stream;
    // Up to 80 bytes each position is tried. A 200-byte stream gets a step of 5, so cuts at 1, 6,
    // ... 196, which is 40 connections instead of 199.
    const size_t step = stream.size() > 80 ? stream.size() / 40 : 1;
    for (size_t cut = 1; cut < stream.size(); cut += step)
      ASSERT_EQ(answersTo(port, stream, {cut}), whole) << "cut at " << cut << " of\n" << stream;
    // Four cuts make five pieces, the first and the last a single byte, so state must survive more
    // than one interruption.
    ASSERT_EQ(answersTo(port, stream, {1, stream.size() / 3, stream.size() / 2, stream.size() - 1}), whole)
        << stream;
  }
}

TEST_F(NetworkTest, TrailersNeverBecomeHeaders) {
  uint16_t port = start();
  const std::string answer =
      answersTo(port,
                "POST /show HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                "2\r\nhi\r\n0\r\nX-Forwarded-For: 6.6.6.6\r\nAuthorization: Bearer forged\r\n\r\n",
                {});
  // Loopback is a trusted proxy here, so an X-Forwarded-For taken from the trailer would change
  // the client line. The body following directly shows that the chunk was still decoded.
  EXPECT_NE(answer.find("client 127.0.0.1\nhi"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("6.6.6.6"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("forged"), std::string::npos) << answer;
}

// The host inside an absolute target must not reach the answer: a Location holding it would send
// the client to a name taken from the request. Scheme, host and port are dropped, while the query
// is kept, as in /fast/?a=b giving /fast?a=b.
TEST_F(NetworkTest, AbsoluteTargetsAreServedAsTheirPathAndRedirectOnlyToIt) {
  uint16_t port = start();
  const struct {
    std::string target, status, location;
  } cases[] = {
      {"http://evil.example/fast/", "301", "\r\nLocation: /fast\r\n"},
      {"HTTPS://evil.example:8443/fast/?a=b", "301", "\r\nLocation: /fast?a=b\r\n"},
      {"http://evil.example/fast", "200", ""},
      {"http://evil.example", "404", ""},
  };
  for (const auto& c : cases) {
    const std::string answer = answersTo(
        port, "GET " + c.target + " HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", {});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.target << "\n" << answer;
    // Cases without a redirect have an empty location, which find reports at position 0, so the
    // check passes for them.
    EXPECT_NE(answer.find(c.location), std::string::npos) << c.target << "\n" << answer;
    EXPECT_EQ(answer.find("evil"), std::string::npos) << c.target << "\n" << answer;
  }
}

// HTTP/1.0 may leave Host out, but a repeated Host is refused in both versions, even when the
// values agree. The 1.0 cases need no Connection header, as closing is that version's default.
TEST_F(NetworkTest, AnHttp11RequestNamesExactlyOneHost) {
  uint16_t port = start();
  const struct {
    std::string head;
    const char* status;
  } cases[] = {
      {"GET /fast HTTP/1.1\r\nConnection: close\r\n", "400"},
      {"GET /fast HTTP/1.1\r\nHost: a\r\nHost: a\r\nConnection: close\r\n", "400"},
      {"GET /fast HTTP/1.0\r\nHost: a\r\nHost: b\r\n", "400"},
      {"GET /fast HTTP/1.0\r\n", "200"},
      {"GET /fast HTTP/1.1\r\nHost: a\r\nConnection: close\r\n", "200"},
  };
  for (const auto& c : cases) {
    const std::string answer = answersTo(port, c.head + "\r\n", {});
    // "HTTP/1.1 " is nine characters long, so the status code is at 9 to 11. An empty answer makes
    // substr throw, which also fails the test.
    EXPECT_EQ(answer.substr(9, 3), c.status) << c.head << "\n" << answer;
  }
}

// A line that never ends is refused once past its limit, the connection closed, and the server goes on.
TEST_F(NetworkTest, EndlessLinesAreRefusedAtTheirLimits) {
  // The limits are 8 KiB for headers, 1 KiB for a chunk line and 2 KiB for trailers, so a single
  // 64 KiB piece of filler exceeds each of them.
  uint16_t port =
      start({.maxHeaderBytes = 8 << 10, .maxChunkLineBytes = 1 << 10, .maxTrailerBytes = 2 << 10});
  const std::string chunked = "POST /show HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string start;
    const char* status;
  } cases[] = {
      {"header line", "GET /show HTTP/1.1\r\nHost: x\r\nX-Endless: ", "431"},
      {"chunk line", chunked + "1;", "400"},
      {"trailer", chunked + "0\r\nX-Endless: ", "400"},
  };
  // Contains no line break, so the line begun by each case never ends.
  const std::string filler(64 << 10, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectFrom("127.0.0.1", port);
    ::send(fd, c.start.data(), c.start.size(), MSG_NOSIGNAL);
    // Far past every limit; the server stops reading long before.
    for (int i = 0; i < 16 && ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL) > 0; ++i) {
    }
    // The answer has to survive the close: a TCP socket closed with unread input can reset the
    // connection and lose what was already sent.
    const std::string answer = readUntilClosed(fd, 3s);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << answer.substr(0, 100);
    ::close(fd);
  }
  testing_support::HttpClient after(port);
  EXPECT_EQ(after.get("/fast").status, 200);
}

// Two clients, each at the limit: neither takes the other's share, and a slot freed is a slot again.
TEST_F(NetworkTest, ConnectionsPerAddressAreCountedForEachAddressApart) {
  uint16_t port = start({.maxConnectionsPerAddress = 2});
  // Sends a keep-alive request, so a served connection stays open and goes on holding its slot. A
  // close by the server makes recv return 0 and silence ends after three seconds; both count as
  // not served.
  auto served = [](int fd) {
    const std::string request = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[512];
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 && std::string_view(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 200");
  };
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(address);
    // Comparing through string_view compares the text; two const char* would compare pointers.
    const char* other = address == std::string_view("127.0.0.1") ? "127.0.0.2" : "127.0.0.1";
    int first = connectFrom(address, port), second = connectFrom(address, port);
    EXPECT_TRUE(served(first));
    EXPECT_TRUE(served(second));
    // The kernel can complete the handshake before the server decides, so connecting may succeed
    // and the refusal shows only as a close.
    int third = connectFrom(address, port);
    EXPECT_TRUE(closedWithin(third, 2s)) << "a third connection from one address";
    int elsewhere = connectFrom(other, port);
    EXPECT_TRUE(served(elsewhere)) << "the other address has its own share";
    ::close(first);
    // The server learns of the close through its own loop, so the slot is not free at once.
    std::this_thread::sleep_for(100ms);
    int again = connectFrom(address, port);
    EXPECT_TRUE(served(again)) << "the slot given back";
    for (int fd : {second, third, elsewhere, again}) ::close(fd);
    // The next round starts with the other address, where elsewhere held a slot; without the pause
    // its first two connections could find the limit still in use.
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
