/*
 * Folds a missing id and a zero one into nullopt.
 */
#include "http/signed_in.h"

namespace http {

std::optional<uint32_t> UserIDFrom(const Context& ctx) {
  const uint32_t* id = ctx.get<uint32_t>(kUserIDKey);
  if (id == nullptr || *id == 0) return std::nullopt;
  return *id;
}

}  // namespace http
