/*
 * Checks how the address of a client is settled. netaddr::RangeSet parses the list of trusted
 * proxies and answers whether an address falls in it; http::resolveClientIP uses such a set to
 * decide whether the forwarding headers of a request are believed and, if so, which hop is the
 * client. The last tests cover the key made from an address and the http::Context that applies the
 * set it was handed.
 */
#include "http/client_ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/context.h"
#include "pkg/netaddr/netaddr.h"
#include "support/request.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// For entries that must be valid. A refusal is reported through EXPECT, since ASSERT cannot be
// used in a function that returns a value, and the test goes on with an empty set. The error text
// is only evaluated when the check fails, which is the only time there is one.
netaddr::RangeSet rangesOf(const std::vector<std::string>& entries) {
  auto set = netaddr::RangeSet::parse(entries);
  EXPECT_TRUE(set) << set.error();
  return set.value_or(netaddr::RangeSet{});
}

bool contains(const netaddr::RangeSet& set, const char* address) {
  auto parsed = netaddr::parseAddress(address);
  EXPECT_TRUE(parsed) << address;
  // An address that does not parse has already been reported above; it then counts as outside, and
  // the empty result is not dereferenced.
  return parsed && set.contains(*parsed);
}

TEST(RangeSetTest, AddressesAndCidrRangesOfBothFamilies) {
  const auto set = rangesOf({"10.0.0.0/8", "192.0.2.7", "2001:db8::/32", "::1", "172.16.99.1/12"});
  const struct {
    const char* address;
    bool in;
  } cases[] = {
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"9.255.255.255", false},
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"2001:db8::1", true},
      {"2001:db8:ffff::", true},
      {"2001:db9::", false},
      {"::1", true},
      {"::2", false},
      {"::ffff:10.1.2.3", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},  // bits below the prefix are ignored
      {"::ffff:192.0.2.8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains(set, c.address), c.in) << c.address;

  const auto everyV4 = rangesOf({"0.0.0.0/0"});
  EXPECT_TRUE(contains(everyV4, "203.0.113.1"));
  EXPECT_FALSE(contains(everyV4, "2001:db8::1"));
  EXPECT_TRUE(contains(rangesOf({"::ffff:10.0.0.0/104"}), "10.9.8.7"));
  EXPECT_TRUE(rangesOf({}).empty());
}

TEST(RangeSetTest, RefusesWhatIsNotAnAddressOrRange) {
  for (const std::string entry :
       {"", "localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8/8", "10.0.0.0/-1", "10.0.0.0/+8",
        "10.0.0.0/8 ", " 10.0.0.1", "fe80::1%eth0", "[::1]", "1.2.3.4:80", "1.2.3", "256.0.0.1", "::1/ 8"}) {
    // The valid first entry shows that one bad entry refuses the whole list, and that the message
    // quotes the bad one.
    auto set = netaddr::RangeSet::parse({"127.0.0.1", entry});
    ASSERT_FALSE(set) << entry;
    EXPECT_EQ(set.error(), "\"" + entry + "\" is not an IPv4 or IPv6 address or CIDR range");
  }
  // The explicit length keeps the NUL and the byte after it in the string; a parser that stopped
  // at the NUL would see the good address 1.2.3.4.
  EXPECT_FALSE(netaddr::parseAddress(std::string("1.2.3.4\0.5", 9)));
}

TEST(ClientIPTest, ForwardingHeadersCountOnlyFromTrustedProxies) {
  const auto loopback = rangesOf({"127.0.0.0/8", "::1"});  // the default
  const auto none = rangesOf({});
  const auto cidr = rangesOf({"10.0.0.0/8", "2001:db8::/32"});
  // Each row gives the connecting peer, its headers and the address expected. trusted is a pointer
  // because having no set at all is a case of its own, with the same result as an empty set.
  const struct Case {
    const char* name;
    const netaddr::RangeSet* trusted;
    std::string peer;
    Headers headers;
    std::string want;
  } cases[] = {
      {"no headers", &loopback, "127.0.0.1", {}, "127.0.0.1"},
      {"mapped peer printed as it is", &loopback, "::ffff:203.0.113.9", {}, "::ffff:203.0.113.9"},
      {"untrusted peer", &loopback, "203.0.113.9", {{"X-Forwarded-For", "1.2.3.4"}}, "203.0.113.9"},
      {"untrusted peer, real ip", &loopback, "203.0.113.9", {{"X-Real-IP", "1.2.3.4"}}, "203.0.113.9"},
      {"loopback v4", &loopback, "127.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}}, "1.2.3.4"},
      {"loopback mapped", &loopback, "::ffff:127.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}}, "1.2.3.4"},
      {"loopback v6", &loopback, "::1", {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
      {"empty list trusts no one", &none, "127.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}}, "127.0.0.1"},
      {"no list trusts no one", nullptr, "127.0.0.1", {{"X-Real-IP", "1.2.3.4"}}, "127.0.0.1"},
      {"cidr v4", &cidr, "10.1.2.3", {{"X-Forwarded-For", "198.51.100.7"}}, "198.51.100.7"},
      {"outside cidr v4", &cidr, "11.0.0.1", {{"X-Forwarded-For", "198.51.100.7"}}, "11.0.0.1"},
      {"cidr v6", &cidr, "2001:db8::5", {{"X-Forwarded-For", "2001:db9::1"}}, "2001:db9::1"},
      {"outside cidr v6", &cidr, "2001:db9::5", {{"X-Forwarded-For", "198.51.100.7"}}, "2001:db9::5"},
      {"proxies on the right are skipped",
       &cidr,
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1, 198.51.100.7, 10.0.0.2,10.0.0.3"}},
       "198.51.100.7"},
      {"all proxies: the leftmost",
       &cidr,
       "10.0.0.1",
       {{"X-Forwarded-For", "10.0.0.3, 10.0.0.2"}},
       "10.0.0.3"},
      {"lines joined in order",
       &cidr,
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1"}, {"x-forwarded-for", "2.2.2.2, 10.0.0.9"}},
       "2.2.2.2"},
      {"forwarded wins over real ip",
       &loopback,
       "127.0.0.1",
       {{"X-Real-IP", "5.6.7.8"}, {"X-Forwarded-For", " 1.2.3.4 "}},
       "1.2.3.4"},
      {"zone in forwarded",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", "fe80::1%| 200 | 1.2.3.4 FORGED"}},
       "127.0.0.1"},
      {"port in forwarded", &loopback, "127.0.0.1", {{"X-Forwarded-For", "1.2.3.4:80"}}, "127.0.0.1"},
      {"brackets in forwarded", &loopback, "127.0.0.1", {{"X-Forwarded-For", "[::1]"}}, "127.0.0.1"},
      {"NUL in forwarded",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", std::string("1.2.3.4\0x", 9)}},
       "127.0.0.1"},
      // An entry that is no address ends the walk: the client is the hop to its right, never a value
      // further left, and X-Real-IP never stands in for X-Forwarded-For.
      {"junk on the left of the client",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", "junk, 203.0.113.5"}, {"X-Real-IP", "6.6.6.6"}},
       "203.0.113.5"},
      {"junk from the nearest proxy: the peer",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", "1.2.3.4, bogus"}, {"X-Real-IP", "9.9.9.9"}},
       "127.0.0.1"},
      {"junk behind a trusted hop: that hop",
       &cidr,
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1, junk, 10.0.0.2"}},
       "10.0.0.2"},
      {"junk in a later line, nearer than the first",
       &cidr,
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "10.0.0.3,"}},
       "10.0.0.1"},
      {"an empty entry left of the client is never reached",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", "1.2.3.4,,5.6.7.8"}},
       "5.6.7.8"},
      {"an empty header",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", ""}, {"X-Real-IP", "5.6.7.8"}},
       "127.0.0.1"},
      {"port, then real ip",
       &loopback,
       "127.0.0.1",
       {{"X-Forwarded-For", "1.2.3.4:80"}, {"X-Real-IP", "5.6.7.8"}},
       "127.0.0.1"},
      {"real ip alone", &loopback, "127.0.0.1", {{"X-Real-IP", "5.6.7.8"}}, "5.6.7.8"},
      {"bad real ip", &loopback, "127.0.0.1", {{"X-Real-IP", "not an ip"}}, "127.0.0.1"},
      {"zone in real ip", &loopback, "127.0.0.1", {{"X-Real-IP", "fe80::1%eth0"}}, "127.0.0.1"},
      {"two real ips",
       &loopback,
       "127.0.0.1",
       {{"X-Real-IP", "5.6.7.8"}, {"X-Real-IP", "6.7.8.9"}},
       "127.0.0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(http::resolveClientIP(c.peer, c.headers, c.trusted), c.want) << c.name;
}

// The key keeps the first four groups of an IPv6 address, so 2001:db8:1:2:3:4:5:6 and
// 2001:db8:1:2::9 share one. A mapped IPv4 address is left whole: its first 64 bits are all zero,
// and cutting it would put all such clients under ::/64. Text that is no address comes back
// unchanged.
TEST(ClientKeyTest, AnIPv6ClientIsKeyedByItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(netaddr::clientKey(c.address), c.key) << c.address;
}

// The server hands the set to each request; a context without one believes no forwarding header.
TEST(ClientIPTest, ContextUsesTheSetItWasGiven) {
  const auto trusted = rangesOf({"10.0.0.0/8"});
  http::Context ctx;
  testing_support::makeRequest(ctx, "GET", "/", {{"X-Forwarded-For", "1.2.3.4"}});
  // The peer lies inside the trusted range, but this context was not given the set, so the header
  // is ignored.
  EXPECT_EQ(ctx.clientIP(), "10.0.0.1");
  // The same peer and header again, this time with the set passed in. The context keeps a
  // pointer's worth of trust only: trusted is declared first and outlives it.
  ctx.reset("GET", "/", "10.0.0.1", nullptr, &trusted);
  ctx.addRequestHeader("X-Forwarded-For", "1.2.3.4");
  EXPECT_EQ(ctx.clientIP(), "1.2.3.4");
}

}  // namespace
