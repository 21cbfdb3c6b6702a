/*
 * Decides which address a web client is known by and which page origins may connect. ClientAddress
 * starts at the TCP peer and walks X-Forwarded-For leftwards, asking IsTrustedProxy at each hop
 * whether to go on. IPv4-mapped IPv6 addresses are reduced to IPv4 first, so one host matches in
 * either spelling. OriginAllowed compares origins as normalised text.
 */
#include "net/web_policy.h"

#include <algorithm>
#include <cctype>

#include "core/asio.h"
#include <boost/asio/ip/network_v4.hpp>

namespace tarvelon::gateway {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Normalised(std::string_view origin) {
  origin = Trim(origin);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string out(origin);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The IPv4 address of a text (IPv4-mapped IPv6 included), or none.
bool ParseV4(std::string_view text, asio::ip::address_v4& out) {
  asio::error_code ec;
  auto address = asio::ip::make_address(std::string(Trim(text)), ec);
  if (ec) return false;
  if (address.is_v4()) {
    out = address.to_v4();
    return true;
  }
  // A dual-stack socket reports IPv4 peers in this mapped form, which would otherwise not equal a
  // plain IPv4 entry.
  if (address.to_v6().is_v4_mapped()) {
    out = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return true;
  }
  return false;
}

// A hop of X-Forwarded-For as the engine writes addresses: IPv4 (an
// IPv4-mapped one too) dotted, IPv6 as inet_ntop writes it; "" when none.
std::string HopAddress(std::string_view text) {
  asio::ip::address_v4 v4;
  if (ParseV4(text, v4)) return v4.to_string();
  asio::error_code ec;
  auto address = asio::ip::make_address(std::string(Trim(text)), ec);
  return ec ? std::string() : address.to_string();
}

}  // namespace

bool IsTrustedProxy(const std::string& address, const std::vector<std::string>& trustedProxies) {
  asio::error_code ec;
  auto peer = asio::ip::make_address(address, ec);
  if (ec) return false;
  asio::ip::address_v4 peerV4;
  bool isV4 = ParseV4(address, peerV4);
  for (const std::string& entry : trustedProxies) {
    // An entry with "/" is tried only as a network, and one that does not parse is skipped. For a
    // /24 the mask keeps the peer's first three octets, which must equal the entry's network
    // address; host bits written in the entry do not matter.
    if (entry.find('/') != std::string::npos) {
      auto network = asio::ip::make_network_v4(entry, ec);
      if (!ec && isV4 && (peerV4.to_uint() & network.netmask().to_uint()) ==
                             network.network().to_uint()) {
        return true;
      }
      continue;
    }
    asio::ip::address_v4 entryV4;
    if (isV4 && ParseV4(entry, entryV4) && entryV4 == peerV4) return true;
    auto listed = asio::ip::make_address(entry, ec);
    if (!ec && listed == peer) return true;
  }
  return false;
}

std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  asio::ip::address_v4 v4;
  std::string client = ParseV4(peer, v4) ? v4.to_string() : peer;
  // A peer that is not a listed proxy could write anything into X-Forwarded-For, so its header is
  // not read at all.
  if (!IsTrustedProxy(peer, trustedProxies)) return client;
  // Each proxy appends the address it got the request from.
  while (!forwardedFor.empty()) {
    // With "client, proxyA", and both the peer and proxyA trusted, the first turn takes proxyA and
    // goes on, the second takes client and stops. If each hop is trusted, the leftmost one is the
    // result.
    size_t comma = forwardedFor.rfind(',');
    std::string_view hop = comma == std::string_view::npos ? forwardedFor
                                                           : forwardedFor.substr(comma + 1);
    forwardedFor = comma == std::string_view::npos ? std::string_view()
                                                   : forwardedFor.substr(0, comma);
    std::string address = HopAddress(hop);
    if (address.empty()) break;
    client = std::move(address);
    if (!IsTrustedProxy(client, trustedProxies)) break;
  }
  return client;
}

std::string OwnOrigin(bool secure, std::string_view host) {
  return std::string(secure ? "https://" : "http://") + std::string(Trim(host));
}

bool OriginAllowed(std::string_view origin, std::string_view ownOrigin,
                   const std::vector<std::string>& webOrigins) {
  // Only a blank Origin passes here; the literal "null" that browsers send for an opaque origin
  // has to be listed like other origins.
  if (Trim(origin).empty()) return true;
  std::string wanted = Normalised(origin);
  if (wanted == Normalised(ownOrigin)) return true;
  return std::any_of(webOrigins.begin(), webOrigins.end(),
                     [&](const std::string& listed) { return Normalised(listed) == wanted; });
}

}  // namespace tarvelon::gateway
