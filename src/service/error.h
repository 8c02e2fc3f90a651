#pragma once

#include <string>

namespace service {

/// An expected failure of a service: the HTTP status to answer and the client's message.
struct Error {
  int Status = 500;
  std::string Message;
  const std::string& what() const { return Message; }
};

inline Error NewError(int status, std::string message) { return Error{status, std::move(message)}; }
inline Error badRequest(std::string message) { return Error{400, std::move(message)}; }
inline Error unauthorized(std::string message) { return Error{401, std::move(message)}; }
/// A failure the service does not expect (a failed statement): 500 with its text.
template <class E>
Error internalErr(const E& err) {
  return Error{500, std::string(err.what())};
}

}  // namespace service
