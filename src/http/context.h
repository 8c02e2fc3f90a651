#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/header_list.h"
#include "pkg/call/context.h"

namespace netaddr {
class RangeSet;
}

namespace http {

class Context;

/// The body of a file answer: `length` bytes of an open file from `offset`. The server sends it in
/// pieces, so that an answer's memory does not grow with the file. Owns the descriptor.
class FileBody {
 public:
  FileBody(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  FileBody(FileBody&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_), length_(other.length_) {}
  FileBody& operator=(FileBody&& other) noexcept {
    std::swap(fd_, other.fd_);
    offset_ = other.offset_;
    length_ = other.length_;
    return *this;
  }
  ~FileBody();
  int fd() const { return fd_; }
  uint64_t offset() const { return offset_; }
  uint64_t length() const { return length_; }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t length_;
};

using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

/// One request and its response. Built by the server for each request; a default-built
/// context (no connection) serves tests and background work.
class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- request ---
  std::string_view method() const { return method_; }
  /// Decoded path, without the query.
  std::string_view path() const { return path_; }
  /// The query string as sent, without the "?".
  std::string_view rawQuery() const { return rawQuery_; }
  /// First value of a query key, percent-decoded ("+" is a space); nullopt when absent.
  std::optional<std::string> query(std::string_view key) const;
  /// First value of a request header (name case-insensitive); empty when absent.
  std::string_view header(std::string_view name) const;
  std::optional<std::string_view> findHeader(std::string_view name) const;
  std::string_view body() const { return body_; }
  /// A ":name" or "*name" route parameter; empty when the route has none of that name.
  std::string_view param(std::string_view name) const;
  /// The peer, or what the forwarding headers say when the peer is a trusted proxy (see resolveClientIP).
  std::string clientIP() const;
  std::string_view remoteAddr() const { return remoteAddr_; }

  // --- chain ---
  /// Runs the rest of the chain, then returns (middlewares time or wrap around it).
  void next();
  /// No later handler runs; those already running still finish.
  void abort() { index_ = kAborted; }
  bool isAborted() const { return index_ >= kAborted; }

  // --- values stored by guards ---
  template <class T>
  void set(std::string key, T value) {
    for (auto& [k, v] : values_)
      if (k == key) {
        v = std::move(value);
        return;
      }
    values_.emplace_back(std::move(key), std::any(std::move(value)));
  }
  template <class T>
  const T* get(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return std::any_cast<T>(&v);
    return nullptr;
  }

  // --- cancellation: set when the client has gone ---
  bool cancelled() const { return call_.cancelled(); }
  /// What the layers below the handlers see of this request: its cancellation.
  const call::Context& call() const { return call_; }

  // --- response ---
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }
  /// Sets (replaces) a response header.
  void setHeader(std::string_view name, std::string_view value);
  void removeHeader(std::string_view name);
  std::string_view responseHeader(std::string_view name) const;
  std::span<const Header> responseHeaders() const { return respHeaders_.lines(); }
  /// Writes the status, the content type (unless one is set) and the body.
  void respond(int status, std::string_view contentType, std::string body);
  std::string& responseBody() { return respBody_; }
  const std::string& responseBody() const { return respBody_; }
  /// The storage of the connection's previous answer body (its text too), for this answer to be
  /// written over by a json::Writer: a connection then allocates no body per answer. Storage past
  /// kKeptBodyBytes is not kept.
  std::string takeBodyRoom();
  /// True once a handler has produced a response (body or explicit status write).
  bool written() const { return written_; }
  void markWritten() { written_ = true; }
  /// Makes the answer's body a file's bytes (the body text stays empty).
  void setFileBody(FileBody file) { file_.emplace(std::move(file)); }
  const std::optional<FileBody>& fileBody() const { return file_; }
  /// Hands the file body to the server, which sends and closes it.
  std::optional<FileBody> takeFileBody() { return std::exchange(file_, std::nullopt); }
  /// HEAD answers carry the headers only; static files use it.
  bool headOnly() const { return method_ == "HEAD"; }

  // --- set up by the server and the route tree ---
  /// Starts a new request: everything of the previous one is cleared. Forwarding headers count only
  /// from a peer in trustedProxies (none when null); the set must outlive the request.
  void reset(std::string_view method, std::string_view target, std::string_view remoteAddr,
             std::shared_ptr<std::atomic<bool>> cancelFlag,
             const netaddr::RangeSet* trustedProxies = nullptr);
  void setCancelFlag(std::shared_ptr<std::atomic<bool>> flag) { call_.setCancelFlag(std::move(flag)); }
  void addRequestHeader(std::string_view name, std::string_view value) { reqHeaders_.add(name, value); }
  void setBody(std::string body) { body_ = std::move(body); }
  void setPath(std::string path) { path_ = std::move(path); }
  void setHandlers(const HandlersChain* handlers) {
    handlers_ = handlers;
    index_ = -1;
  }
  void addParam(std::string name, std::string value) {
    params_.emplace_back(std::move(name), std::move(value));
  }
  void clearParams() { params_.clear(); }
  std::span<const Header> requestHeaders() const { return reqHeaders_.lines(); }
  /// The target in origin form (an absolute-form target without its scheme and host).
  std::string_view target() const { return target_; }
  static constexpr size_t kNoRoute = static_cast<size_t>(-1);
  /// The route the request matched: its index in the engine's route list, or kNoRoute.
  size_t route() const { return route_; }
  void setRoute(size_t route) { route_ = route; }
  /// The path as sent (still percent-encoded), without the query.
  std::string_view rawPath() const { return std::string_view(target_).substr(0, target_.find('?')); }

 private:
  static constexpr int kAborted = 1 << 30;
  static constexpr size_t kKeptBodyBytes = 16 << 10;
  void parseQuery() const;

  std::string method_;
  std::string target_;
  std::string path_;
  std::string rawQuery_;
  size_t route_ = kNoRoute;
  std::string remoteAddr_;
  const netaddr::RangeSet* trustedProxies_ = nullptr;
  std::string body_;
  HeaderList reqHeaders_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable bool queryParsed_ = false;
  mutable std::vector<std::pair<std::string, std::string>> queryPairs_;

  const HandlersChain* handlers_ = nullptr;
  int index_ = -1;
  std::vector<std::pair<std::string, std::any>> values_;
  call::Context call_;

  int status_ = 200;
  bool written_ = false;
  HeaderList respHeaders_;
  std::string respBody_;
  std::optional<FileBody> file_;
};

}  // namespace http
