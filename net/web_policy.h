#pragma once

// Who a browser connection is and whether its page may use the chat: the
// client address behind trusted reverse proxies, and the Origin rule that
// keeps pages of other sites from driving a visitor's browser into it.

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon::gateway {

// Whether `address` is listed in `trustedProxies` (addresses, or IPv4
// networks written a.b.c.d/n).
bool IsTrustedProxy(const std::string& address, const std::vector<std::string>& trustedProxies);

// The address the engine knows a client by: the TCP peer's, or, when the
// peer is a trusted proxy, the nearest address of X-Forwarded-For (read from
// its right end) that is not a trusted proxy itself. An entry that is not an
// IPv4 or IPv6 address ends the walk at the hop that added it.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// The origin of the page this server serves, as a browser writes it.
std::string OwnOrigin(bool secure, std::string_view host);

// An upgrade may go on when it carries no Origin (not a browser), or the
// page's own origin, or one listed in `webOrigins`; compared without regard
// to case and to a trailing "/".
bool OriginAllowed(std::string_view origin, std::string_view ownOrigin,
                   const std::vector<std::string>& webOrigins);

}  // namespace tarvelon::gateway
