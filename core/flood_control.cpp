/*
 * Keeps a token balance per slot in a vector that grows on demand, and the lines held back in a
 * map where the mere presence of an entry marks the slot as over budget. TakeTokens and HasToken
 * both refill before they judge, so the balance is brought up to date only when asked for. Taking
 * the last held line does not end the over-budget state; the caller does that with EndOver.
 */
#include "core/flood_control.h"

#include <algorithm>

namespace tarvelon {

// The slot must not be negative. A later call that grows the vector invalidates the returned
// reference.
FloodControl::Bucket& FloodControl::BucketOf(int slot) {
  if (slot >= static_cast<int>(buckets_.size())) buckets_.resize(slot + 1);
  return buckets_[slot];
}

void FloodControl::Reset(int slot) {
  if (slot < 0) return;
  BucketOf(slot) = Bucket{};
  over_.erase(slot);
}

void FloodControl::Refill(Bucket& bucket, int64_t nowMs, int burst, double rate) {
  if (bucket.lastMs < 0) {
    bucket.tokens = burst;
  } else if (nowMs > bucket.lastMs) {
    // At rate 2, 1500 ms add 3 tokens. A balance of 3 charged 5 drops to -2 and needs those 1500
    // ms to allow a line again.
    bucket.tokens += static_cast<double>(nowMs - bucket.lastMs) * rate / 1000.0;
  }
  bucket.tokens = std::min(bucket.tokens, static_cast<double>(burst));
  bucket.lastMs = nowMs;
}

bool FloodControl::TakeTokens(int slot, int64_t nowMs, int burst, double rate, int cost) {
  Bucket& bucket = BucketOf(slot);
  Refill(bucket, nowMs, burst, rate);
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= cost;
  return true;
}

bool FloodControl::HasToken(int slot, int64_t nowMs, int burst, double rate) {
  Bucket& bucket = BucketOf(slot);
  Refill(bucket, nowMs, burst, rate);
  return bucket.tokens >= 1.0;
}

void FloodControl::Hold(int slot, std::string line, int64_t nowMs) {
  auto [it, fresh] = over_.try_emplace(slot);
  // Later lines keep the first one's time, so OverSince measures the whole stretch.
  if (fresh) it->second.sinceMs = nowMs;
  it->second.lines.push_back(std::move(line));
}

bool FloodControl::HasHeld(int slot) const {
  auto it = over_.find(slot);
  return it != over_.end() && !it->second.lines.empty();
}

const std::string& FloodControl::FrontHeld(int slot) const { return over_.at(slot).lines.front(); }

std::string FloodControl::TakeHeld(int slot) {
  auto it = over_.find(slot);
  if (it == over_.end() || it->second.lines.empty()) return {};
  std::string line = std::move(it->second.lines.front());
  it->second.lines.pop_front();
  return line;
}

int64_t FloodControl::OverSince(int slot) const {
  auto it = over_.find(slot);
  return it == over_.end() ? 0 : it->second.sinceMs;
}

void FloodControl::EndOver(int slot) { over_.erase(slot); }

std::vector<int> FloodControl::OverSlots() const {
  std::vector<int> slots;
  slots.reserve(over_.size());
  for (const auto& entry : over_) slots.push_back(entry.first);
  std::sort(slots.begin(), slots.end());
  return slots;
}

}  // namespace tarvelon
