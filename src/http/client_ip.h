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
/// trusted proxies (none when trusted is null). X-Forwarded-For, all its lines joined, is walked from
/// the right past trusted proxies: the first entry that is not one is the client (the leftmost when all
/// are). An entry that is not a plain IPv4 or IPv6 address ends the walk, and the client is then the
/// hop to its right, as the last trusted proxy saw it: never a value further left. Only a request
/// without X-Forwarded-For takes a single X-Real-IP; else the peer.
std::string resolveClientIP(std::string_view peer, std::span<const Header> headers,
                            const netaddr::RangeSet* trusted);

}  // namespace http
