#pragma once

#include <atomic>
#include <cstdint>

namespace tarvelon {

// A word a thread sleeps on until it is rung: each output worker has one, so
// the engine wakes only the workers it gave work, and a ring costs no system
// call while its worker is awake anyway.
class WakeBell {
 public:
  // What a sleeper remembers before it looks for work.
  uint32_t Rings() const { return rings_.load(std::memory_order_seq_cst); }
  // Sleeps until the bell rang after `seen` (at once if it has).
  void Wait(uint32_t seen);
  void Ring();

 private:
  std::atomic<uint32_t> rings_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace tarvelon
