/*
 * Gathers the unsent texts of a queue into socket writes and keeps track of how far the kernel has
 * taken them. WriteOut only advances head and offset; the texts stay referenced until DropWritten
 * erases them. TakeFrom joins two queues by moving references, not bytes.
 */
#include "net/output_queue.h"

#include <sys/socket.h>

#include <cerrno>

namespace tarvelon {

void OutputQueue::TakeFrom(OutputQueue& from) {
  if (from.empty()) return;
  if (empty()) {
    // Clearing first releases written texts still held before head, so the swap leaves from only
    // an empty array.
    clear();
    texts.swap(from.texts);
    head = from.head;
    offset = from.offset;
  } else {
    for (size_t i = from.head; i < from.texts.size(); ++i) texts.push_back(std::move(from.texts[i]));
  }
  from.clear();
}

WriteResult WriteOut(int fd, OutputQueue& queue, IoVectors& vectors) {
  WriteResult result;
  while (!queue.empty()) {
    size_t count = 0;
    size_t wanted = 0;
    for (size_t i = queue.head; i < queue.texts.size() && count < vectors.size(); ++i) {
      const std::string& text = *queue.texts[i];
      size_t skip = i == queue.head ? queue.offset : 0;
      vectors[count].iov_base = const_cast<char*>(text.data() + skip);
      vectors[count].iov_len = text.size() - skip;
      wanted += vectors[count].iov_len;
      ++count;
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      // Nothing was taken, so the vectors are rebuilt from the same position.
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        result.outcome = WriteOutcome::WouldBlock;
      } else {
        result.outcome = WriteOutcome::Failed;
        result.error = errno;
      }
      return result;
    }
    size_t left = static_cast<size_t>(sent);
    result.bytes += left;
    // With offset 3 in a 10-byte text and 9 bytes sent, 7 finish that text and the other 2 become
    // the offset in the next.
    while (left > 0) {
      const std::string& text = *queue.texts[queue.head];
      size_t rest = text.size() - queue.offset;
      if (left < rest) {
        queue.offset += left;
        break;
      }
      left -= rest;
      ++queue.head;
      queue.offset = 0;
    }
    if (static_cast<size_t>(sent) < wanted) {
      result.outcome = WriteOutcome::WouldBlock;  // the kernel's buffer is full
      return result;
    }
  }
  return result;
}

void OutputQueue::DropWritten() {
  if (empty()) {
    clear();
  } else if (head > 0) {
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(head));
    // The offset stays: it belongs to the text that is now first.
    head = 0;
  }
}

}  // namespace tarvelon
