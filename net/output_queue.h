#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <vector>

#include "core/transport.h"
#include "net/queue_arrays.h"

namespace tarvelon {

// The unsent output of one connection: shared texts in order, and how much of
// the first one has already left. Clearing keeps the capacity, so a busy
// connection queues and writes without allocating.
struct OutputQueue {
  using Texts = std::vector<SharedText, QueueArrayAllocator<SharedText>>;
  Texts texts;
  size_t head = 0;    // first text not yet fully written
  size_t offset = 0;  // bytes of texts[head] already written

  bool empty() const { return head == texts.size(); }
  void clear() {
    texts.clear();
    head = 0;
    offset = 0;
  }
  // Releases the texts already written. Left to the engine thread: a text
  // shared by many receivers is counted there only, so its count does not
  // bounce between cores.
  void DropWritten();
  // Moves everything of `from` behind what is here (from ends up empty).
  void TakeFrom(OutputQueue& from);
  // Gives back the array of an empty queue when it holds more than `kept`.
  void ReleaseSpare(size_t kept) {
    if (empty() && texts.capacity() > kept) Texts().swap(texts);
  }
  // A busy connection keeps this many between writes, so it does not allocate.
  static constexpr size_t kKeptTexts = 64;
};

enum class WriteOutcome : unsigned char { Written, WouldBlock, Failed };

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Written;
  size_t bytes = 0;  // taken by the kernel in this call
  int error = 0;     // errno when failed
};

// Room for one gathered write; a system call takes at most this many pieces.
using IoVectors = std::array<iovec, 512>;

// Writes as much of `queue` as the socket takes, with non-blocking
// sendmsg(MSG_NOSIGNAL) calls of up to 512 texts each; stops at the first
// short write (the kernel's buffer is full). Only moves the queue's position:
// the written texts stay until DropWritten.
WriteResult WriteOut(int fd, OutputQueue& queue, IoVectors& vectors);

}  // namespace tarvelon
