#include "config/validate.h"

#include "pkg/netaddr/netaddr.h"

namespace config {

std::expected<void, std::string> validate(const Config& cfg) {
  // Guessing what a broken entry meant could trust the wrong peer, so the process does not start.
  if (auto proxies = netaddr::RangeSet::parse(cfg.server.trustedProxies); !proxies)
    return std::unexpected("server.trusted_proxies: " + proxies.error());
  return {};
}

}  // namespace config
