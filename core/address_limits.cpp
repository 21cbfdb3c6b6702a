/*
 * Counts open connections and slotless sockets per address and spaces out alerts about refusals.
 * The tables share the key from AddressLimitKey, and a caller must pair its Add and AddSocket
 * calls with the matching removals.
 */
#include "core/address_limits.h"

#include "core/client_address.h"

namespace tarvelon {

namespace {
constexpr int64_t kAlertIntervalMs = 60'000;
}  // namespace

bool AddressLimits::Allows(Side side, const std::string& address, int limit,
                           bool limitLoopback) const {
  if (limit <= 0 || (!limitLoopback && IsLoopbackAddress(address))) return true;
  // Only checks; the caller records the connection. With a limit of 3, one slot and one socket
  // make 2 and pass, but one more makes 3 and is refused.
  return Count(side, address) + Sockets(address) < limit;
}

void AddressLimits::Add(Side side, const std::string& address) {
  ++counts(side)[AddressLimitKey(address)];
}

void AddressLimits::Remove(Side side, const std::string& address) {
  Decrease(counts(side), address);
}

void AddressLimits::AddSocket(const std::string& address) { ++sockets_[AddressLimitKey(address)]; }

void AddressLimits::RemoveSocket(const std::string& address) { Decrease(sockets_, address); }

void AddressLimits::Decrease(std::unordered_map<std::string, int>& table,
                             const std::string& address) {
  auto it = table.find(AddressLimitKey(address));
  // An unknown address is ignored, so counts never go negative, and entries reaching zero are
  // erased to keep the table small.
  if (it == table.end()) return;
  if (--it->second <= 0) table.erase(it);
}

int AddressLimits::Sockets(const std::string& address) const {
  auto it = sockets_.find(AddressLimitKey(address));
  return it == sockets_.end() ? 0 : it->second;
}

int AddressLimits::Count(Side side, const std::string& address) const {
  const auto& table = counts(side);
  auto it = table.find(AddressLimitKey(address));
  return it == table.end() ? 0 : it->second;
}

bool AddressLimits::ShouldAlert(const std::string& address, int64_t nowMs) {
  auto [it, fresh] = lastAlertMs_.try_emplace(AddressLimitKey(address), nowMs);
  if (fresh) return true;
  // After an alert at 0, 59,999 is silent and 60,000 alerts again. Silent calls do not move the
  // stored time.
  if (nowMs - it->second < kAlertIntervalMs) return false;
  it->second = nowMs;
  return true;
}

void AddressLimits::PruneAlerts(int64_t nowMs) {
  // Drops just the entries for which ShouldAlert would say yes anyway, so pruning changes no
  // answer.
  std::erase_if(lastAlertMs_,
                [nowMs](const auto& entry) { return nowMs - entry.second >= kAlertIntervalMs; });
}

}  // namespace tarvelon
