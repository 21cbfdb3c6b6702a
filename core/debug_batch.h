#pragma once

#include "core/asio.h"
#include <string>

#include "core/lifetime.h"
#include "core/log_file.h"
#include "core/logs.h"

namespace tarvelon {

// Gathers the debug lines of one pass of the event loop and writes them with
// one call at its end, before that pass's socket writes go out and before the
// loop waits again. So when a client sees a reply, the trace lines that led to
// it are already in the file, at one write per pass instead of one per line.
class BatchedDebugWriter : public DebugWriter {
 public:
  static constexpr size_t kMaxPending = 1 << 20;     // write early past this
  static constexpr size_t kKeptCapacity = 64 << 10;  // buffer kept between passes

  BatchedDebugWriter(asio::io_context& io, LogFile& file) : io_(io), file_(file) {}
  ~BatchedDebugWriter() override { Flush(); }

  void Write(std::string_view framedLine) override;
  void Flush() override;
  std::string* Buffer() override { return &pending_; }
  void Appended() override;

  std::string_view Pending() const override { return pending_; }

 private:
  asio::io_context& io_;
  LogFile& file_;
  std::string pending_;
  bool flushPosted_ = false;
  Lifetime life_;  // a flush posted before the writer went never runs
};

}  // namespace tarvelon
