#include "pkg/digest/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>

namespace digest {

namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The one-call forms look the algorithm up by name and make a context on every call: locks that all
// threads share, and allocations, which cost more than digesting a typical answer. Here the algorithm
// is fetched once and each thread keeps a context.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* threadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  return ctx.get();
}

}  // namespace

void appendHex(std::string& out, std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
}

std::string hex(std::string_view data) {
  std::string out;
  appendHex(out, data);
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  static_assert(SHA256_DIGEST_LENGTH == 32);
  std::array<unsigned char, 32> out{};
  const EVP_MD* md = sha256Algorithm();
  EVP_MD_CTX* ctx = threadContext();
  unsigned int len = 0;
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx, out.data(), &len) != 1)
    SHA256(bytes(data), data.size(), out.data());  // the slow way, which reports no failure either
  return out;
}

std::string sha256Hex(std::string_view data) {
  const auto out = sha256(data);
  return hex(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  // Some OpenSSL versions refuse a null key pointer even with length 0.
  static const char kNoKey = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), bytes(data),
       data.size(), out, &len);
  return hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace digest
