#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/db.h"
#include "support/app_fixture.h"
#include "support/catalogue_fixture.h"
#include "support/http_client.h"

namespace testing_support {

/// A suite of one application on the fixture catalogue, loaded afresh before each test.
class CatalogueSuite : public AppSuite {
 protected:
  static void TearDownTestSuite() {
    AppSuite::TearDownTestSuite();
    db_.reset();
  }
  void SetUp() override {
    AppSuite::SetUp();
    if (IsSkipped()) return;
    if (!db_) db_ = testDb();
    loadCatalogue(*db_);
    client_.emplace(app_->publicPort());
  }

  /// A request to the public server on the test's one connection.
  HttpResponse get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return client_->get(target, headers);
  }

  inline static std::shared_ptr<database::Db> db_;
  std::optional<HttpClient> client_;
};

}  // namespace testing_support
