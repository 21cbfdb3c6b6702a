#pragma once

// A client's address as its text: what the per-address limits count it by,
// whether it is the loopback, and how it is written into a line. Both IPv4
// ("192.0.2.7") and IPv6 ("2001:db8::7") literals come in; anything else is
// taken as it is written.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelon {

// An IPv6 literal that is not an IPv4-mapped one (::ffff:a.b.c.d).
bool IsIpv6Address(std::string_view address);

// What the per-address limits count a client under: an IPv4 address as it
// is, an IPv4-mapped address as its IPv4 address, and any other IPv6 address
// by its /64 ("2001:db8:1:2::/64"), the least a site is given, so that one
// machine cannot take a fresh address of its prefix for each connection.
std::string AddressLimitKey(std::string_view address);

// 127.0.0.0/8, ::1 and the IPv4-mapped form of 127.0.0.0/8.
bool IsLoopbackAddress(std::string_view address);

// The address as it may stand as a word of an IRC line: one that starts with
// ':' (::1, ::ffff:...) gets a "0" before it ("0::1", the same address), as a
// word starting with ':' would begin a line's trailing text.
std::string AddressAsWord(std::string_view address);

// "address:port" for the alerts; an IPv6 address in brackets ("[::1]:4000").
std::string AddressWithPort(std::string_view address, uint16_t port);

}  // namespace tarvelon
