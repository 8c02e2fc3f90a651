/*
 * Holds the state of one request and its answer while the handlers run. reset() must come first
 * for each request, since the object and its buffers are used again. Then next() drives the
 * handler chain, handlers read the query, headers and parameters, and respond() stores an answer
 * for the server to send. Views returned by the lookups point into this state and end with the
 * next reset().
 */
#include "http/context.h"

#include <unistd.h>

#include "http/client_ip.h"
#include "http/target.h"
#include "pkg/text/ascii.h"
#include "pkg/text/query.h"

namespace http {

FileBody::~FileBody() {
  // A moved-from body holds -1, so a descriptor is closed by its last owner only.
  if (fd_ >= 0) ::close(fd_);
}

void Context::reset(std::string_view method, std::string_view target, std::string_view remoteAddr,
                    std::shared_ptr<std::atomic<bool>> cancelFlag, const netaddr::RangeSet* trustedProxies) {
  // Assigned in place: a connection reuses one context, and with it the capacity of its buffers.
  method_.assign(method);
  target_.assign(target);
  // An absolute-form target counts as its origin form, so that nothing built from it (a redirect's
  // Location) can name another host.
  if (size_t prefix = absolutePrefix(target_); prefix > 0) {
    target_.erase(0, prefix);
    if (target_.empty() || target_.front() == '?') target_.insert(0, 1, '/');
  }
  size_t q = target_.find('?');
  if (q == std::string::npos)
    rawQuery_.clear();
  else
    rawQuery_.assign(target_, q + 1);
  remoteAddr_.assign(remoteAddr);
  trustedProxies_ = trustedProxies;
  call_.setCancelFlag(std::move(cancelFlag));
  path_.clear();
  route_ = kNoRoute;
  body_.clear();
  reqHeaders_.clear();
  params_.clear();
  queryParsed_ = false;
  queryPairs_.clear();
  handlers_ = nullptr;
  index_ = -1;
  values_.clear();
  status_ = 200;
  written_ = false;
  file_.reset();
  respHeaders_.clear();
  respBody_.clear();
}

// Runs at the first lookup, so requests whose query is never read pay nothing for it.
void Context::parseQuery() const {
  if (queryParsed_) return;
  queryPairs_ = text::parseQuery(rawQuery_).pairs;
  queryParsed_ = true;
}

std::optional<std::string> Context::query(std::string_view key) const {
  parseQuery();
  for (const auto& [k, v] : queryPairs_)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::string_view> Context::findHeader(std::string_view name) const {
  for (const auto& [k, v] : reqHeaders_.lines())
    if (text::equalsIgnoreCase(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::string_view Context::header(std::string_view name) const { return findHeader(name).value_or(""); }

std::string_view Context::param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return {};
}

std::string Context::clientIP() const {
  return resolveClientIP(remoteAddr_, reqHeaders_.lines(), trustedProxies_);
}

void Context::next() {
  if (!handlers_) return;
  ++index_;
  // A handler that calls next() runs the rest of the chain inside its own call; the index is then
  // past the end, and this outer loop stops. One that does not call it simply returns, and the
  // loop goes on to the following handler. After abort() the index is far above any chain size.
  while (index_ < static_cast<int>(handlers_->size())) {
    (*handlers_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

void Context::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : respHeaders_.lines())
    if (text::equalsIgnoreCase(k, name)) {
      v = value;
      return;
    }
  respHeaders_.add(name, value);
}

void Context::removeHeader(std::string_view name) {
  respHeaders_.removeIf([&](const Header& h) { return text::equalsIgnoreCase(h.first, name); });
}

std::string_view Context::responseHeader(std::string_view name) const {
  for (const auto& [k, v] : respHeaders_.lines())
    if (text::equalsIgnoreCase(k, name)) return v;
  return {};
}

std::string Context::takeBodyRoom() {
  // reset() clears the body but keeps its storage, which is what is handed out here; respond()
  // brings it back with the new text.
  std::string room = std::exchange(respBody_, std::string());
  if (room.capacity() > kKeptBodyBytes) return {};
  return room;
}

void Context::respond(int status, std::string_view contentType, std::string body) {
  status_ = status;
  // A type set earlier wins, so a second respond() replaces status and body but keeps the first
  // call's type.
  if (responseHeader("Content-Type").empty() && !contentType.empty()) setHeader("Content-Type", contentType);
  respBody_ = std::move(body);
  written_ = true;
}

}  // namespace http
