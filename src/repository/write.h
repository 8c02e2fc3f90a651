#pragma once

#include <expected>

#include "database/db.h"

/// Helpers for the repositories' writes.
namespace repository {

/// The outcome of a write whose row counts the caller does not need.
inline std::expected<void, database::Error> written(std::expected<database::ExecResult, database::Error> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

/// The server rolled the statement back as a deadlock victim (1213) or after a lock-wait time-out
/// (1205); a statement that is safe to repeat may simply run again.
bool isLockConflict(const database::Error& err);

/// Runs a statement that is safe to repeat, and runs it once more after a lock conflict, so that
/// the database's choice of victim does not fail the request.
template <class Run>
auto retryOnLockConflict(Run run) {
  auto result = run();
  if (!result && isLockConflict(result.error())) result = run();
  return result;
}

/// Runs a statement that leaves the same rows whether it runs once or twice, and runs it once more
/// after a lock conflict or after its connection or server failed: then it may have run already,
/// and the second run goes out on a new connection, perhaps to another server of a cluster.
template <class Run>
auto retryIdempotent(Run run) {
  auto result = run();
  if (!result && (isLockConflict(result.error()) || result.error().connectionFailed())) result = run();
  return result;
}

}  // namespace repository
