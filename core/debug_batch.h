#pragma once

#include "core/asio.h"
#include <chrono>
#include <string>

#include "core/lifetime.h"
#include "core/log_file.h"
#include "core/logs.h"

namespace tarvelon {

// Gathers the debug lines and writes them with one call at most every
// kWriteAfter (or once kMaxPending bytes wait), not once per pass of the
// event loop: at light load a pass is one line to a room, and the trace's
// write (with the look at the file's name before it) would cost two system
// calls per pass. Lines stay in order; a normal stop writes what waits (the
// writer's end, Server::Shutdown), and a fatal signal writes Pending().
class BatchedDebugWriter : public DebugWriter {
 public:
  static constexpr size_t kMaxPending = 1 << 20;     // write early past this
  static constexpr size_t kKeptCapacity = 64 << 10;  // buffer kept between writes
  static constexpr std::chrono::milliseconds kWriteAfter{50};

  BatchedDebugWriter(asio::io_context& io, LogFile& file) : timer_(io), file_(file) {}
  ~BatchedDebugWriter() override { Flush(); }

  void Write(std::string_view framedLine) override;
  void Flush() override;
  std::string* Buffer() override { return &pending_; }
  void Appended() override;

  std::string_view Pending() const override { return pending_; }

 private:
  asio::steady_timer timer_;
  LogFile& file_;
  std::string pending_;
  bool timerArmed_ = false;
  Lifetime life_;  // a wait that ends after the writer went does nothing
};

}  // namespace tarvelon
