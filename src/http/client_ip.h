#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/header_list.h"
#include "pkg/netaddr/netaddr.h"

namespace http {

/// The client's address for logs and limits. Forwarding headers count only when the peer is one of the
/// trusted proxies (none when trusted is null): X-Forwarded-For, all its lines joined, walked from the
/// right past trusted proxies, gives the first entry that is not one (the leftmost when all are);
/// then a single X-Real-IP; then the peer. A header with any entry that is not a plain IPv4 or IPv6
/// address is ignored as a whole.
std::string resolveClientIP(std::string_view peer, std::span<const Header> headers,
                            const netaddr::RangeSet* trusted);

}  // namespace http
