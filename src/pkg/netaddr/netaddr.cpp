/*
 * Turns address and range texts into one 16-byte form and compares them by masked prefix. Single
 * addresses and range entries go through the same parser, which also reports the family, so that
 * an IPv4 prefix can be shifted past the 96 mapped bits. Ranges are masked when stored and
 * addresses when checked, which leaves a plain equality test.
 */
#include "pkg/netaddr/netaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace netaddr {

namespace {

constexpr unsigned kMappedPrefixBits = 96;  // ::ffff:0:0/96 holds the IPv4 addresses
constexpr unsigned kClientPrefixBits = 64;

Address mapped(const in_addr& v4) {
  Address a{};
  a[10] = 0xff;
  a[11] = 0xff;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&v4.s_addr);
  std::copy(bytes, bytes + 4, a.begin() + 12);
  return a;
}

// The family tells the width of a range's prefix as written.
struct Parsed {
  Address address;
  bool v4;
};

std::optional<Parsed> parseEither(std::string_view text) {
  // inet_pton reads up to a NUL: an embedded one would hide what follows it.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  // INET6_ADDRSTRLEN counts the terminator, so the length check above leaves room for it.
  char buffer[INET6_ADDRSTRLEN];
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  in_addr v4;
  if (::inet_pton(AF_INET, buffer, &v4) == 1) return Parsed{mapped(v4), true};
  in6_addr v6;
  if (::inet_pton(AF_INET6, buffer, &v6) != 1) return std::nullopt;
  Parsed p{{}, false};
  std::copy(v6.s6_addr, v6.s6_addr + 16, p.address.begin());
  return p;
}

// For 20 bits, bytes 0 and 1 are kept whole, byte 2 is masked with 0xf0 (0xff00 >> 4, cut to a
// byte) and the rest become 0.
Address masked(Address a, unsigned prefixBits) {
  for (unsigned i = 0; i < a.size(); ++i) {
    const unsigned kept = prefixBits > i * 8 ? std::min(prefixBits - i * 8, 8u) : 0;
    a[i] &= static_cast<uint8_t>(0xff00u >> kept);
  }
  return a;
}

bool isMapped(const Address& a) {
  return std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff &&
         a[11] == 0xff;
}

std::optional<unsigned> parsePrefixBits(std::string_view text, unsigned max) {
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "8x".
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || bits > max)
    return std::nullopt;
  return bits;
}

}  // namespace

std::optional<Address> parseAddress(std::string_view text) {
  auto parsed = parseEither(text);
  if (!parsed) return std::nullopt;
  return parsed->address;
}

Address clientPart(const Address& address) {
  return isMapped(address) ? address : masked(address, kClientPrefixBits);
}

std::string clientKey(std::string_view text) {
  auto address = parseAddress(text);
  if (!address || isMapped(*address)) return std::string(text);
  char buffer[INET6_ADDRSTRLEN];
  const Address part = clientPart(*address);
  // Printing the masked bytes gives one spelling per /64: "2001:DB8:1:2::5" and "2001:db8:1:2::9"
  // both yield "2001:db8:1:2::/64".
  if (::inet_ntop(AF_INET6, part.data(), buffer, sizeof buffer) == nullptr) return std::string(text);
  return std::string(buffer) + "/64";
}

std::expected<RangeSet, std::string> RangeSet::parse(const std::vector<std::string>& entries) {
  RangeSet set;
  for (const std::string& entry : entries) {
    const size_t slash = entry.find('/');
    auto parsed = parseEither(std::string_view(entry).substr(0, slash));
    std::optional<unsigned> bits;
    if (parsed) {
      const unsigned offset = parsed->v4 ? kMappedPrefixBits : 0;
      bits = slash == std::string::npos
                 ? std::optional(128u)
                 : parsePrefixBits(std::string_view(entry).substr(slash + 1), 128 - offset);
      if (bits && slash != std::string::npos) *bits += offset;
    }
    // bits stays empty when either the address or the prefix fails, so this check also covers the
    // use of parsed below.
    if (!bits) return std::unexpected("\"" + entry + "\" is not an IPv4 or IPv6 address or CIDR range");
    set.ranges_.push_back({masked(parsed->address, *bits), *bits});
  }
  return set;
}

bool RangeSet::contains(const Address& address) const {
  for (const Range& r : ranges_)
    if (masked(address, r.prefixBits) == r.base) return true;
  return false;
}

}  // namespace netaddr
