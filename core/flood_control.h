#pragma once

// The token bucket of each client of one server and the lines it sent
// beyond its budget. A client over budget loses nothing: the lines already
// read wait here, in order, and are handled as its budget comes back; the
// engine stops reading from it meanwhile, so the rest waits in the kernel.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvelon {

class FloodControl {
 public:
  // A fresh client in the slot: a full bucket, no lines held.
  void Reset(int slot);
  // Refills the bucket for the time passed and takes a line's `cost` in
  // tokens; false, and nothing taken, when less than one token is left. A
  // line that costs more than is left still goes and leaves the bucket in
  // debt, so a costly command after a quiet while is never held.
  bool TakeTokens(int slot, int64_t nowMs, int burst, double rate, int cost);
  bool HasToken(int slot, int64_t nowMs, int burst, double rate);

  // Lines beyond the budget: Hold starts (or continues) the slot's time over
  // budget; the lines come back in order from TakeHeld.
  void Hold(int slot, std::string line, int64_t nowMs);
  bool HasHeld(int slot) const;
  // The oldest held line (HasHeld true).
  const std::string& FrontHeld(int slot) const;
  std::string TakeHeld(int slot);
  // Since when the slot has been over budget in a row (it is over budget
  // from the first held line until EndOver).
  int64_t OverSince(int slot) const;
  void EndOver(int slot);
  // The slots over budget now, ascending.
  std::vector<int> OverSlots() const;
  bool AnyOver() const { return !over_.empty(); }

 private:
  struct Bucket {
    double tokens = 0;
    int64_t lastMs = -1;  // -1: full, never used
  };
  struct Over {
    std::deque<std::string> lines;
    int64_t sinceMs = 0;
  };
  Bucket& BucketOf(int slot);
  void Refill(Bucket& bucket, int64_t nowMs, int burst, double rate);

  std::vector<Bucket> buckets_;
  std::unordered_map<int, Over> over_;
};

}  // namespace tarvelon
