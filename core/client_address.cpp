/*
 * Classifies and rewrites client addresses held as text. The IPv6 questions go through ParseIpv6,
 * which turns a literal into 16 bytes, and then IsMapped, which tells an IPv4 address in IPv6 form
 * from any other. Text that does not parse is handled as plain text, and the last two functions
 * look only at colons.
 */
#include "core/client_address.h"

#include <arpa/inet.h>

#include <array>

namespace tarvelon {

namespace {

// The 16 bytes of an IPv6 literal, or false.
bool ParseIpv6(std::string_view address, std::array<unsigned char, 16>& bytes) {
  // The size limit counts the terminating NUL, so a text this long cannot be a literal; inet_pton
  // needs that NUL, hence the copy below.
  if (address.find(':') == std::string_view::npos || address.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(address);
  return ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

// Ten zero bytes, then ff ff; the IPv4 address is in bytes 12 to 15, where the callers read it.
bool IsMapped(const std::array<unsigned char, 16>& bytes) {
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string FormatIpv4(const unsigned char* four) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, four, text, sizeof text);
  return text;
}

}  // namespace

bool IsIpv6Address(std::string_view address) {
  std::array<unsigned char, 16> bytes{};
  return ParseIpv6(address, bytes) && !IsMapped(bytes);
}

std::string AddressLimitKey(std::string_view address) {
  std::array<unsigned char, 16> bytes{};
  if (!ParseIpv6(address, bytes)) return std::string(address);
  if (IsMapped(bytes)) return FormatIpv4(bytes.data() + 12);
  // The last 8 bytes stay zero, so 2001:db8:1:2::7 and 2001:db8:1:2:3::9 share the key
  // 2001:db8:1:2::/64.
  std::array<unsigned char, 16> prefix{};
  std::copy(bytes.begin(), bytes.begin() + 8, prefix.begin());
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, prefix.data(), text, sizeof text);
  return std::string(text) + "/64";
}

bool IsLoopbackAddress(std::string_view address) {
  std::array<unsigned char, 16> bytes{};
  if (!ParseIpv6(address, bytes)) return address.starts_with("127.");
  if (IsMapped(bytes)) return bytes[12] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

std::string AddressAsWord(std::string_view address) {
  if (address.starts_with(':')) return "0" + std::string(address);
  return std::string(address);
}

std::string AddressWithPort(std::string_view address, uint16_t port) {
  const std::string number = std::to_string(port);
  if (address.find(':') != std::string_view::npos) return "[" + std::string(address) + "]:" + number;
  return std::string(address) + ":" + number;
}

}  // namespace tarvelon
