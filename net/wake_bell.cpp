#include "net/wake_bell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace tarvelon {
namespace {

// The futex word is the atomic itself (a lock-free 32-bit atomic has its layout).
long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, nullptr,
                   nullptr, 0);
}

}  // namespace

// A sleeper counts itself before it looks at the word, the ringer changes the
// word before it looks at the count (both sequentially consistent): either
// the ringer sees the sleeper, or the sleeper sees the new word.
void WakeBell::Wait(uint32_t seen) {
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (rings_.load(std::memory_order_seq_cst) == seen) Futex(rings_, FUTEX_WAIT_PRIVATE, seen);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void WakeBell::Ring() {
  rings_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) Futex(rings_, FUTEX_WAKE_PRIVATE, INT_MAX);
}

}  // namespace tarvelon
