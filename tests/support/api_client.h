#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "support/http_client.h"

namespace testing_support {

/// JSON requests against the public server, with or without an access token.
class ApiClient {
 public:
  explicit ApiClient(uint16_t port) : http_(port) {}

  HttpResponse get(const std::string& target, const std::string& token = "") {
    return http_.request("GET", target, auth(token));
  }
  HttpResponse post(const std::string& target, const std::string& body, const std::string& token = "") {
    auto headers = auth(token);
    headers.emplace_back("Content-Type", "text/plain");  // bodies are JSON whatever the type says
    return http_.request("POST", target, headers, body);
  }
  HttpResponse del(const std::string& target, const std::string& token = "") {
    return http_.request("DELETE", target, auth(token));
  }

 private:
  static std::vector<std::pair<std::string, std::string>> auth(const std::string& token) {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }
  HttpClient http_;
};

/// The body parsed as JSON; null when it is not JSON.
inline boost::json::value parseJson(const std::string& body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  return ec ? boost::json::value() : v;
}

}  // namespace testing_support
