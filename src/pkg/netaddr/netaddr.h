#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netaddr {

/// An IPv4 or IPv6 address in 16 bytes. IPv4 is held in its IPv4-mapped IPv6 form (::ffff:a.b.c.d),
/// so that one range check serves both families and a mapped peer matches an IPv4 range.
using Address = std::array<uint8_t, 16>;

/// A plain IPv4 or IPv6 address as inet_pton reads it: no zone ("%..."), no port, no brackets.
std::optional<Address> parseAddress(std::string_view text);

/// The part of an address that stands for one client: an IPv4 address whole, an IPv6 address by its
/// /64, which a single subscriber is usually handed whole (and can hop about in at will).
Address clientPart(const Address& address);

/// clientPart as text, for keys: "2001:db8:1:2::/64"; an IPv4 address, or a text that is no address, as
/// it stands.
std::string clientKey(std::string_view text);

/// A fixed set of addresses and CIDR ranges, built once and then only read.
class RangeSet {
 public:
  RangeSet() = default;

  /// Each entry an address ("10.0.0.1", "::1") or a CIDR range ("10.0.0.0/8", "fd00::/8"); bits
  /// below the prefix are ignored. The error quotes the first entry that is neither.
  static std::expected<RangeSet, std::string> parse(const std::vector<std::string>& entries);

  bool contains(const Address& address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    Address base;  ///< masked to the prefix
    unsigned prefixBits;
  };
  std::vector<Range> ranges_;
};

}  // namespace netaddr
