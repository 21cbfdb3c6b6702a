/*
 * Finds out which user owns the far end of a loopback connection by looking that end up in the
 * kernel's socket tables. IsPeerOwnUser first checks that the remote address is loopback, then
 * LoopbackPeerOwner reads the IPv4 and IPv6 tables in turn, and FindSocketOwner scans the rows for
 * the one with both endpoints. The tables are read anew for each question. When no owner can be
 * found the result is nullopt, which IsPeerOwnUser turns into false.
 */
#include "services/peer_identity.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvelon {

namespace {

using asio::ip::tcp;

// An address as the kernel prints it: the raw 32-bit words of the address
// in the machine's byte order, each as 8 hex digits, then ":" and the port.
std::optional<tcp::endpoint> ParseKernelEndpoint(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hex = text.substr(0, colon);
  std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  auto [portEnd, portError] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port, 16);
  if (portError != std::errc() || portEnd != portText.data() + portText.size() || port > 0xFFFF) {
    return std::nullopt;
  }
  // 8 digits make an IPv4 address and 32 an IPv6 one. Both lengths divide by 8, so the loop below
  // stays within the text.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (size_t at = 0; at < hex.size(); at += 8) {
    uint32_t word = 0;
    auto [end, error] = std::from_chars(hex.data() + at, hex.data() + at + 8, word, 16);
    if (error != std::errc() || end != hex.data() + at + 8) return std::nullopt;
    const auto* raw = reinterpret_cast<const unsigned char*>(&word);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  if (bytes.size() == 4) {
    asio::ip::address_v4::bytes_type v4{};
    std::copy(bytes.begin(), bytes.end(), v4.begin());
    return tcp::endpoint(asio::ip::address_v4(v4), static_cast<uint16_t>(port));
  }
  asio::ip::address_v6::bytes_type v6{};
  std::copy(bytes.begin(), bytes.end(), v6.begin());
  asio::ip::address_v6 address(v6);
  // An IPv6 socket that reached our IPv4 listener shows a mapped address.
  if (address.is_v4_mapped()) {
    return tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, address),
                         static_cast<uint16_t>(port));
  }
  return tcp::endpoint(address, static_cast<uint16_t>(port));
}

// A file that cannot be opened gives an empty string, which FindSocketOwner sees as a table
// without rows.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<uid_t> FindSocketOwner(std::string_view table, const tcp::endpoint& local,
                                     const tcp::endpoint& remote) {
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    std::istringstream fields{std::string(table.substr(start, end - start))};
    start = end + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::array<std::string, 8> f;
    bool complete = true;
    for (std::string& field : f) {
      if (!(fields >> field)) complete = false;
    }
    if (!complete) continue;
    auto rowLocal = ParseKernelEndpoint(f[1]);
    auto rowRemote = ParseKernelEndpoint(f[2]);
    // The heading row is skipped here, since its local_address has no colon and does not parse.
    if (!rowLocal || !rowRemote || *rowLocal != local || *rowRemote != remote) continue;
    uid_t uid = 0;
    auto [uidEnd, error] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (error != std::errc() || uidEnd != f[7].data() + f[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> LoopbackPeerOwner(const tcp::socket& accepted) {
  asio::error_code ec;
  tcp::endpoint ours = accepted.local_endpoint(ec);
  if (ec) return std::nullopt;
  tcp::endpoint theirs = accepted.remote_endpoint(ec);
  if (ec) return std::nullopt;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // The ends are swapped on purpose: with ours first, the search would find our own accepted
    // socket and report our own user whoever the peer is.
    if (auto uid = FindSocketOwner(ReadWholeFile(path), theirs, ours)) return uid;
  }
  return std::nullopt;
}

bool IsPeerOwnUser(const tcp::socket& accepted) {
  asio::error_code ec;
  tcp::endpoint theirs = accepted.remote_endpoint(ec);
  if (ec || !theirs.address().is_loopback()) return false;
  auto owner = LoopbackPeerOwner(accepted);
  // An unknown owner counts as another user.
  return owner && *owner == ::geteuid();
}

}  // namespace tarvelon
