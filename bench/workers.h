#pragma once

#include "core/asio.h"
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

// A fixed set of event loops, one thread each; a client lives on one of them
// for its whole life, so its handlers never run concurrently.
class Workers {
 public:
  explicit Workers(int count);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int size() const { return static_cast<int>(loops_.size()); }
  asio::io_context& loop(int index) { return *loops_[index]; }

  // Stops every loop and joins the threads; handlers not yet run are dropped.
  void Stop();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<std::optional<Guard>> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace bench
