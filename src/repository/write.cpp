/*
 * Tells lock conflicts from other database failures by server error code, so that the retry
 * helpers repeat only suitable statements.
 */
#include "repository/write.h"

namespace repository {

namespace {

constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
constexpr unsigned kDeadlock = 1213;         // ER_LOCK_DEADLOCK

}  // namespace

bool isLockConflict(const database::Error& err) {
  return err.kind == database::Error::Kind::kServer &&
         (err.code == kDeadlock || err.code == kLockWaitTimeout);
}

}  // namespace repository
