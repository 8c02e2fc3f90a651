#pragma once

#include <cstdint>
#include <string>

namespace service {

/// An expected failure of a service: the HTTP status to answer and the client's message.
struct Error {
  int Status = 500;
  std::string Message;
  int64_t RetryAfter = 0;  ///< seconds the client should wait before trying again; 0: not said
  const std::string& what() const { return Message; }
};

inline Error NewError(int status, std::string message) { return Error{status, std::move(message)}; }
inline Error badRequest(std::string message) { return Error{400, std::move(message)}; }
inline Error unauthorized(std::string message) { return Error{401, std::move(message)}; }
/// 429 "too many requests", to be retried after the given whole seconds.
inline Error tooManyRequests(int64_t retryAfterSeconds) {
  return Error{429, "too many requests", retryAfterSeconds};
}
/// A failure the service does not expect (a failed statement): 500 with its text.
template <class E>
Error internalErr(const E& err) {
  return Error{500, std::string(err.what())};
}

}  // namespace service
