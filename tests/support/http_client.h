/*
 * Talks HTTP/1.1 to a local server over a plain blocking socket, so a test controls the exact
 * bytes sent. The convenience calls build a request text and hand it to the raw call, which
 * connects on demand, sends everything and parses one response. Received bytes gather in a buffer
 * shared by successive responses, so whatever follows one response is kept for the next. Failures
 * to connect, send or read a full response are thrown as std::runtime_error.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names match without regard to case and the first match wins; an absent header gives the same
  // empty string as an empty one.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return v;
    return {};
  }
};

/// A blocking TCP connection to a port on the loopback address, whose reads give up after
/// `receiveTimeout` seconds; -1 when it cannot connect.
inline int connectLoopback(uint16_t port, time_t receiveTimeout = 30) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{receiveTimeout, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// A small blocking HTTP/1.1 client over one keep-alive connection, for tests.
class HttpClient {
 public:
  explicit HttpClient(uint16_t port) : port_(port) {}
  ~HttpClient() { close(); }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // A POST without a body still states Content-Length: 0, while a GET without one carries no
    // length at all.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return raw(req, method == "HEAD");
  }

  HttpResponse get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return request("GET", target, headers);
  }

  /// Sends bytes as they are and reads one response.
  HttpResponse raw(const std::string& bytes, bool headOnly = false) {
    // A client starts unconnected and returns to that state after close(), so the next request
    // opens a new connection.
    if (fd_ < 0) connect();
    sendAll(bytes);
    return readResponse(headOnly);
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Bytes left from the old connection must not be read as the start of a response on the next
    // one.
    buffer_.clear();
  }

  /// True when the server has closed the connection.
  bool peerClosed() {
    char c;
    // MSG_PEEK leaves the byte in the socket for the next response. On an idle open connection
    // this waits for the receive timeout, then reports false.
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    return n == 0;
  }

 private:
  void connect() {
    fd_ = connectLoopback(port_);
    if (fd_ < 0) throw std::runtime_error("connect failed");
  }

  void sendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<size_t>(n);
    }
  }

  bool fill() {
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result an error or a timeout; the callers treat them
    // alike.
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  HttpResponse readResponse(bool headOnly) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) throw std::runtime_error("connection closed before a response");
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    HttpResponse res;
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the code is at
    // offset 9.
    res.status = std::stoi(statusLine.substr(9, 3));
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The last header line has no line end, since the search above stopped before the blank
      // line's "\r\n\r\n".
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      res.headers.emplace_back(line.substr(0, colon), value);
      pos = e + 2;
    }
    // A 100 response is interim and has no body; the final one follows on the same connection.
    if (res.status == 100) return readResponse(headOnly);
    size_t length = 0;
    if (auto cl = res.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    // These responses have no body even when they state a length, so waiting for one would block.
    if (headOnly || res.status == 204 || res.status == 304) length = 0;
    while (buffer_.size() < length)
      if (!fill()) throw std::runtime_error("connection closed inside a body");
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    if (res.header("Connection") == "close") close();
    return res;
  }

  uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace testing_support
