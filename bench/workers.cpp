/*
 * Runs asio event loops on one thread each, kept open by work guards until Stop.
 */
#include "bench/workers.h"

namespace bench {

Workers::Workers(int count) {
  for (int i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(1));
    guards_.emplace_back(asio::make_work_guard(*loops_.back()));
  }
  // Threads start once loops_ is full, because a later push_back could reallocate it under a
  // running thread.
  for (int i = 0; i < count; ++i) {
    threads_.emplace_back([this, i] { loops_[i]->run(); });
  }
}

Workers::~Workers() { Stop(); }

void Workers::Stop() {
  for (auto& guard : guards_) guard.reset();
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace bench
