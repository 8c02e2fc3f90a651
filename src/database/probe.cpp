/*
 * Checks that a database server answers, over one connection kept between calls and used under a
 * mutex. A ping makes one attempt, which opens the connection if there is none and drops it once
 * it has failed, and sometimes a second.
 */
#include "database/probe.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <algorithm>

namespace database {

std::expected<void, Error> Probe::ping(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  const auto start = std::chrono::steady_clock::now();
  const bool had = connection_ != nullptr;
  auto pinged = attempt(limit, start);
  // Only a kept connection that this attempt dropped earns a second try; a failed open or a late
  // answer is returned as it is. Both attempts count from the same start.
  if (!pinged && had && !connection_ && nodes_.several() && std::chrono::steady_clock::now() - start < limit)
    pinged = attempt(limit, start);
  return pinged;
}

std::expected<void, Error> Probe::attempt(std::chrono::milliseconds limit,
                                          std::chrono::steady_clock::time_point start) {
  if (!connection_) {
    // Rounded up with a floor of one: 1500 ms gives 2 seconds, 0 ms gives 1.
    const auto seconds =
        static_cast<unsigned>(std::max<int64_t>(std::chrono::ceil<std::chrono::seconds>(limit).count(), 1));
    auto opened = nodes_.open(seconds);
    if (!opened) return std::unexpected(std::move(opened.error()));
    connection_ = std::move(*opened);
  }
  if (auto pinged = connection_->ping(); !pinged) {
    if (pinged.error().connectionFailed()) connection_.reset();
    return pinged;
  }
  // The client library's limits are whole seconds per step: the limit itself is checked here.
  if (std::chrono::steady_clock::now() - start > limit)
    return std::unexpected(Error{Error::Kind::kConnection, CR_SERVER_LOST,
                                 fmt::format("no answer within {} ms", limit.count())});
  return {};
}

}  // namespace database
