#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

namespace testing_support {

/// Base64url without padding, by OpenSSL's standard base64 made URL-safe.
inline std::string b64url(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

/// A compact token with any header and payload, signed by md under secret (md null: no signature).
inline std::string craftToken(const EVP_MD* md, std::string_view header, std::string_view payload,
                              std::string_view secret) {
  const std::string input = b64url(header) + "." + b64url(payload);
  if (md == nullptr) return input + ".";
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), buf, &len);
  return input + "." + b64url(std::string_view(reinterpret_cast<const char*>(buf), len));
}

}  // namespace testing_support
