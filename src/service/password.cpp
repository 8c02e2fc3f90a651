#include "service/password.h"

#include <crypt.h>

#include <memory>
#include <string>

#include "pkg/digest/digest.h"

namespace service {

namespace {

bool isBcrypt(std::string_view hash) {
  return hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

}  // namespace

bool checkPassword(std::string_view password, std::string_view hash) {
  if (!isBcrypt(hash) || password.find('\0') != std::string_view::npos) return false;
  const std::string key(password);
  const std::string setting(hash);
  // crypt_data is large (about 32 KiB): on the heap, zeroed, one per call, which keeps crypt_rn
  // free of shared state.
  auto data = std::make_unique<crypt_data>();
  const char* computed = crypt_rn(key.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // Failure is NULL or, in some builds, a text starting with "*".
  if (computed == nullptr || computed[0] == '*') return false;
  return digest::equalConstantTime(computed, hash);
}

}  // namespace service
