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

// The client named by the X-Forwarded-For lines, walked from the right: each entry was added by the hop
// to its right, so an entry is believed only while every hop to its right is a trusted proxy. nullopt
// when there is no such line.
std::optional<std::string_view> forwardedClient(std::string_view peer, std::span<const Header> headers,
                                                const netaddr::RangeSet& trusted) {
  bool found = false;
  std::string_view nearest = peer;  // the hop to the right of the entry looked at
  for (auto line = headers.rbegin(); line != headers.rend(); ++line) {
    if (!text::equalsIgnoreCase(line->first, kForwardedFor)) continue;
    found = true;
    for (std::string_view rest = line->second;;) {
      const size_t comma = rest.rfind(',');
      auto entry = plainAddress(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      // What is no address cannot be walked past: the nearest trusted hop saw no more than this.
      if (!entry) return nearest;
      if (!trusted.contains(entry->address)) return entry->text;
      nearest = entry->text;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  if (!found) return std::nullopt;
  return nearest;  // every entry a trusted proxy: the leftmost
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
  if (auto forwarded = forwardedClient(peer, headers, *trusted)) return std::string(*forwarded);
  if (auto real = realIP(headers)) return std::string(real->text);
  return std::string(peer);
}

}  // namespace http
