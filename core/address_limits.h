#pragma once

// Concurrent connections per peer address, kept by the take and release of
// slots and by the sockets admitted that hold no slot yet (HTTP sessions,
// WebSocket upgrades, TLS handshakes), so that one address can take neither
// every slot of a server nor its descriptors. An IPv6 client counts by its
// /64 and an IPv4-mapped one as its IPv4 address (AddressLimitKey).

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/transport.h"

namespace tarvelon {

class AddressLimits {
 public:
  // Whether one more connection from `address` stays within `limit`
  // (0 = no limit), counting its slots of `side` and its sockets without a
  // slot; the loopback (127.0.0.0/8, ::1) is exempt unless `limitLoopback`.
  bool Allows(Side side, const std::string& address, int limit, bool limitLoopback) const;
  void Add(Side side, const std::string& address);
  void Remove(Side side, const std::string& address);
  int Count(Side side, const std::string& address) const;
  // Sockets of an address that hold no slot yet.
  void AddSocket(const std::string& address);
  void RemoveSocket(const std::string& address);
  int Sockets(const std::string& address) const;

  // True at most once a minute per address: whether a refusal is alerted.
  bool ShouldAlert(const std::string& address, int64_t nowMs);
  // Forgets alert times older than a minute.
  void PruneAlerts(int64_t nowMs);

 private:
  std::unordered_map<std::string, int>& counts(Side side) {
    return side == Side::Chat ? chat_ : directory_;
  }
  const std::unordered_map<std::string, int>& counts(Side side) const {
    return side == Side::Chat ? chat_ : directory_;
  }
  static void Decrease(std::unordered_map<std::string, int>& table, const std::string& address);

  std::unordered_map<std::string, int> sockets_;
  std::unordered_map<std::string, int> chat_;
  std::unordered_map<std::string, int> directory_;
  std::unordered_map<std::string, int64_t> lastAlertMs_;
};

}  // namespace tarvelon
