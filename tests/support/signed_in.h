#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "pkg/jwt/jwt.h"
#include "support/accounts.h"
#include "support/acting.h"
#include "support/api_client.h"
#include "support/app_fixture.h"

namespace testing_support {

/// The app on the test database with two signed-in users, A and B, who start with nothing.
class SignedInTest : public AppSuite {
 protected:
  static constexpr uint32_t kUserA = 9101;
  static constexpr uint32_t kUserB = 9102;
  // A's password has quotes and a backslash, which must reach SQL and logs as a value.
  static constexpr char kPasswordA[] = "pw-A-'\"\\-3f9e1c";
  static constexpr char kPasswordB[] = "pw-B-84c1d7";

  void SetUp() override {
    AppSuite::SetUp();
    if (IsSkipped()) return;
    users_.emplace(testDb());
    users_->add(kUserA, "user-a", "a@example.com", bcryptHash(kPasswordA));
    users_->add(kUserB, "user-b", "b@example.com", bcryptHash(kPasswordB));
    jwt::Manager manager(app_->config().jwt.secret, std::chrono::hours(1));
    tokenA_ = *manager.Generate(kUserA, "user-a", "a@example.com");
    tokenB_ = *manager.Generate(kUserB, "user-b", "b@example.com");
    api_.emplace(app_->publicPort());
  }
  void TearDown() override {
    if (users_)
      for (uint32_t id : {kUserA, kUserB}) users_->remove(id);
  }

  struct Side {
    uint32_t id;
    std::string token;
  };
  /// The user who acts and the one whose rows must stay as they are; A has the lower id.
  std::pair<Side, Side> sides(Acting acting) const {
    Side a{kUserA, tokenA_}, b{kUserB, tokenB_};
    if (acting == Acting::kLower) return {a, b};
    return {b, a};
  }

  database::Db& db() { return users_->db(); }
  const call::Context& ctx() { return users_->ctx(); }
  /// Runs a statement of the test's own; it must succeed.
  template <class... A>
  void exec(database::Sql sql, const A&... args) {
    TestUsers::must(db().exec(ctx(), sql, args...));
  }

  std::optional<TestUsers> users_;
  std::optional<ApiClient> api_;
  std::string tokenA_;
  std::string tokenB_;
};

}  // namespace testing_support
