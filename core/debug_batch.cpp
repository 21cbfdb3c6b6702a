#include "core/debug_batch.h"

#include "core/asio.h"

namespace tarvelon {

void BatchedDebugWriter::Write(std::string_view framedLine) {
  pending_.append(framedLine);
  Appended();
}

void BatchedDebugWriter::Appended() {
  if (pending_.size() >= kMaxPending) {
    Flush();
    return;
  }
  if (timerArmed_) return;
  timerArmed_ = true;
  timer_.expires_after(kWriteAfter);
  timer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    timerArmed_ = false;
    if (!ec) Flush();
  }));
}

void BatchedDebugWriter::Flush() {
  if (pending_.empty()) return;
  bool small = pending_.size() < kKeptCapacity;
  file_.Append(pending_);
  pending_.clear();
  // A burst leaves a large buffer behind: kept while passes stay large (no
  // growing again each pass), given back after a small one.
  if (small && pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
}

}  // namespace tarvelon
