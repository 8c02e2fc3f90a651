#include "http/client_ip.h"

#include <optional>

#include "pkg/text/ascii.h"
#include "pkg/text/space.h"

namespace http {

namespace {

constexpr std::string_view kForwardedFor = "X-Forwarded-For";
constexpr std::string_view kRealIP = "X-Real-IP";

struct Checked {
  std::string_view text;
  netaddr::Address address;
};

std::optional<Checked> plainAddress(std::string_view text) {
  text = text::trimAsciiSpace(text);
  auto address = netaddr::parseAddress(text);
  if (!address) return std::nullopt;
  return Checked{text, *address};
}

// The entries of every X-Forwarded-For line in order; nullopt when one is not a plain address.
std::optional<std::vector<Checked>> forwardedChain(std::span<const Header> headers) {
  std::vector<Checked> chain;
  for (const auto& [name, value] : headers) {
    if (!text::equalsIgnoreCase(name, kForwardedFor)) continue;
    for (std::string_view rest = value;;) {
      const size_t comma = rest.find(',');
      auto entry = plainAddress(rest.substr(0, comma));
      if (!entry) return std::nullopt;
      chain.push_back(*entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return chain;
}

// One X-Real-IP line holding a plain address; several lines are ambiguous and ignored.
std::optional<Checked> realIP(std::span<const Header> headers) {
  std::optional<Checked> found;
  int lines = 0;
  for (const auto& [name, value] : headers) {
    if (!text::equalsIgnoreCase(name, kRealIP)) continue;
    ++lines;
    found = plainAddress(value);
  }
  return lines == 1 ? found : std::nullopt;
}

bool trustedPeer(std::string_view peer, const netaddr::RangeSet& trusted) {
  // The peer's zone comes from our own interface, not from the client: only the address counts.
  auto address = netaddr::parseAddress(peer.substr(0, peer.find('%')));
  return address && trusted.contains(*address);
}

}  // namespace

std::string resolveClientIP(std::string_view peer, std::span<const Header> headers,
                            const netaddr::RangeSet* trusted) {
  if (trusted == nullptr || trusted->empty() || !trustedPeer(peer, *trusted)) return std::string(peer);
  if (auto chain = forwardedChain(headers); chain && !chain->empty()) {
    for (auto it = chain->rbegin(); it != chain->rend(); ++it)
      if (!trusted->contains(it->address)) return std::string(it->text);
    return std::string(chain->front().text);
  }
  if (auto real = realIP(headers)) return std::string(real->text);
  return std::string(peer);
}

}  // namespace http
