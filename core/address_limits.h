#pragma once

// Concurrent connections per peer address, kept by the take and release of
// slots, so that one address cannot take every slot of a server.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/transport.h"

namespace tarvelon {

class AddressLimits {
 public:
  // Whether one more connection from `address` stays within `limit`
  // (0 = no limit); 127.0.0.0/8 is exempt unless `limitLoopback`.
  bool Allows(Side side, const std::string& address, int limit, bool limitLoopback) const;
  void Add(Side side, const std::string& address);
  void Remove(Side side, const std::string& address);
  int Count(Side side, const std::string& address) const;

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
  std::unordered_map<std::string, int> chat_;
  std::unordered_map<std::string, int> directory_;
  std::unordered_map<std::string, int64_t> lastAlertMs_;
};

}  // namespace tarvelon
