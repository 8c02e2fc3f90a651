// Paging of the per-user lists and the retry of repeatable writes.
#include <gtest/gtest.h>

#include <expected>
#include <limits>

#include "dto/page_offset.h"
#include "handler/account.h"
#include "repository/write.h"
#include "support/request.h"

namespace {

// Each parameter falls back to its own default, 1 or 24, without touching the other. A page size
// over the limit is not clamped: 100 is kept, but 101 gives 24.
TEST(AccountPagingTest, PageAndPerPageFromTheQuery) {
  struct Case {
    std::string query;
    int64_t page;
    int64_t perPage;
  } cases[] = {
      {"", 1, 24},
      {"?page=3&per_page=10", 3, 10},
      {"?page=0", 1, 24},
      {"?page=-3", 1, 24},
      {"?page=x", 1, 24},
      {"?page=", 1, 24},
      {"?page=%202", 1, 24},  // not trimmed: does not parse
      {"?page=+2", 1, 24},    // "+" is a space
      {"?page=%2B2", 2, 24},
      {"?page=99999999999999999999", 1, 24},
      {"?per_page=100", 1, 100},
      {"?per_page=101", 1, 24},
      {"?per_page=0", 1, 24},
      {"?per_page=-5", 1, 24},
      {"?per_page=1", 1, 1},
      {"?per_page=ten", 1, 24},
  };
  for (const auto& c : cases) {
    http::Context ctx;
    testing_support::makeRequest(ctx, "GET", "/auth/favorites" + c.query);
    auto p = handler::pagingFrom(ctx);
    EXPECT_EQ(p.Page, c.page) << c.query;
    EXPECT_EQ(p.PerPage, c.perPage) << c.query;
  }
}

// The offset is (page - 1) * perPage, held between 0 and kMax. With 100 per page, page kMax / 100
// + 1 gives 9223372036854775800, which still fits; one page more would pass kMax by 93, so the
// result stops at kMax.
TEST(AccountPagingTest, OffsetNeverNegativeNorWrapping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(dto::pageOffset(1, 24), 0);
  EXPECT_EQ(dto::pageOffset(3, 24), 48);
  EXPECT_EQ(dto::pageOffset(-4, 24), 0);
  EXPECT_EQ(dto::pageOffset(kMax, 100), kMax);
  EXPECT_EQ(dto::pageOffset(kMax / 100 + 1, 100), kMax / 100 * 100);
  EXPECT_EQ(dto::pageOffset(kMax / 100 + 2, 100), kMax);
}

TEST(RetryTest, RepeatsOnceOnlyAfterALockConflictOrForAnIdempotentWriteAfterAFailedConnection) {
  using database::Error;
  auto server = [](unsigned code) { return Error{Error::Kind::kServer, code, "boom"}; };
  struct Case {
    Error first;
    int calls;            ///< by retryOnLockConflict
    int idempotentCalls;  ///< by retryIdempotent
  } cases[] = {
      {server(1213), 2, 2},  // deadlock victim, or a cluster's certification conflict
      {server(1205), 2, 2},  // lock-wait time-out
      {server(1062), 1, 1},  // duplicate key: repeating cannot help
      {Error{Error::Kind::kConnection, 2013, "lost"}, 1, 2},
      {server(1047), 1, 2},  // a cluster node not ready
      {server(1053), 1, 2},  // shutting down
      {database::ErrNotFound(), 1, 1},
      {Error{Error::Kind::kCancelled, 0, "context cancelled"}, 1, 1},
  };
  // Fails on the first call and returns 7 on later ones. The counter belongs to the caller, so it
  // both drives the failure and reports how often the operation ran.
  auto failingOnce = [](const Error& first, int& calls) {
    return [&first, &calls]() -> std::expected<int, Error> {
      if (++calls == 1) return std::unexpected(first);
      return 7;
    };
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto result = repository::retryOnLockConflict(failingOnce(c.first, calls));
    EXPECT_EQ(calls, c.calls) << c.first.code;
    // Only a second call can succeed, so a result must be present exactly when the operation was
    // repeated.
    EXPECT_EQ(result.has_value(), c.calls == 2) << c.first.code;
    // Without this reset the operation would start past its first call and succeed at once, and
    // retryIdempotent would have nothing to retry.
    calls = 0;
    result = repository::retryIdempotent(failingOnce(c.first, calls));
    EXPECT_EQ(calls, c.idempotentCalls) << "idempotent " << c.first.code;
    EXPECT_EQ(result.has_value(), c.idempotentCalls == 2) << "idempotent " << c.first.code;
  }
  // An operation that keeps failing with a retryable error is tried twice, not until it succeeds,
  // and its error then reaches the caller.
  int calls = 0;
  auto twice = repository::retryIdempotent([&]() -> std::expected<int, Error> {
    ++calls;
    return std::unexpected(server(1213));
  });
  EXPECT_EQ(calls, 2);
  // Must stop the test here, since reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, 1213u);
}

}  // namespace
