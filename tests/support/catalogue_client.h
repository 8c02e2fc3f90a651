#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database/columns.h"
#include "database/db.h"
#include "pkg/hashid/hashid.h"
#include "pkg/jwt/jwt.h"
#include "support/app_fixture.h"
#include "support/catalogue_fixture.h"
#include "support/http_client.h"

namespace testing_support {

inline std::string brandUID(uint32_t id) { return hashid::Encode(id); }
inline std::string lookUID(uint32_t id) { return hashid::EncodeTyped('r', id); }
inline std::string snapUID(uint32_t id) { return hashid::EncodeTyped('s', id); }

/// An Authorization header with a valid access token: pages after the first need a signed-in user.
inline std::pair<std::string, std::string> signedIn() {
  static const std::string token = jwt::Manager(testConfig().jwt.secret, std::chrono::hours(1))
                                       .Generate(1, "demo", "demo@example.com")
                                       .value();
  return {"Authorization", "Bearer " + token};
}

/// The "id" of every element of the list in "data".
inline std::vector<std::string> dataIDs(const std::string& body) {
  std::vector<std::string> ids;
  const boost::json::value parsed = boost::json::parse(body);
  for (const auto& item : parsed.at("data").as_array()) ids.emplace_back(item.at("id").as_string());
  return ids;
}

inline int64_t lastPage(const std::string& body) {
  return boost::json::parse(body).at("last_page").as_int64();
}

/// Statements of the SELECT kind the server has run so far, counted by the server itself.
inline int64_t selectsRun(database::Db& db) {
  call::Context bg;
  struct Status {
    std::string Value;
    static constexpr auto Columns() { return std::tuple{database::col("Value", &Status::Value)}; }
  };
  auto row = db.first<Status>(bg, "SHOW GLOBAL STATUS LIKE 'Com_select'");
  return row ? std::stoll(row->Value) : -1;
}

}  // namespace testing_support
