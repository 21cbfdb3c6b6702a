#pragma once

#include <atomic>
#include <cstdint>

namespace tarvelon {

// One word that several threads sleep on and one call wakes them all: the
// output workers' wake-up costs the engine one system call per pass however
// many workers got work, and none while every worker is awake anyway.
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
