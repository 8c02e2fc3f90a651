#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

/// The bytes a gzip member holds; nullopt when it is not one (bad header, check value or length).
inline std::optional<std::string> gunzip(std::string_view member) {
  if (member.size() < 18 || member.substr(0, 2) != "\x1f\x8b") return std::nullopt;
  // The trailer's last four bytes give the length of the content (modulo 2^32), little-endian.
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t(uint8_t(member[member.size() - 4 + i])) << (8 * i);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::string out(size, '\0');
  size_t actual = 0;
  if (libdeflate_gzip_decompress(d.get(), member.data(), member.size(), out.data(), out.size(), &actual) !=
          LIBDEFLATE_SUCCESS ||
      actual != size)
    return std::nullopt;
  return out;
}

}  // namespace testing_support
