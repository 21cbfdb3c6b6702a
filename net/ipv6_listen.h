#pragma once

// The IPv6 listener opened beside an IPv4 one. It is IPv6 only
// (IPV6_V6ONLY), so IPv4 clients keep coming through the IPv4 socket with
// their addresses written as before; a machine without IPv6 is no fault.

#include <cerrno>

#include "core/asio.h"
#include <boost/asio/ip/v6_only.hpp>

#include "core/transport.h"

namespace tarvelon {

// Whether a socket error says that the machine has no IPv6 at all: the
// family is missing (ipv6.disable=1) or :: cannot be bound (no address).
inline bool MeansNoIpv6(const asio::error_code& ec) {
  return ec.value() == EAFNOSUPPORT || ec.value() == EADDRNOTAVAIL ||
         ec.value() == EPROTONOSUPPORT;
}

// Opens `acceptor` listening on `address` (an IPv6 one: :: or ::1) and
// `port`, IPv6 only.
template <typename Acceptor>
Ipv6Listening ListenIpv6(Acceptor& acceptor, const asio::ip::address_v6& address, uint16_t port) {
  using asio::ip::tcp;
  asio::error_code ec;
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(address, port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return {Ipv6Listening::State::Open, {}};
  asio::error_code ignored;
  acceptor.close(ignored);
  return {MeansNoIpv6(ec) ? Ipv6Listening::State::NoIpv6 : Ipv6Listening::State::Failed,
          ec.message()};
}

}  // namespace tarvelon
