#pragma once

#include "core/asio.h"
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/output_queue.h"
#include "net/wake_bell.h"

namespace tarvelon {

// How a job that its worker wrote out completely can end there, with no
// hand-back through the io_context (no wake-up of the engine): the worker
// marks it finished, and the engine takes it up the next time it looks at
// the connection. A job the engine asked back first, or one that would block
// or failed, goes back as every job does.
class JobEnd {
 public:
  // Engine thread: the job is handed out.
  void Start() { state_.store(kOut, std::memory_order_relaxed); }
  // Engine thread: whether the job finished on its worker (all written).
  bool Finished() const { return state_.load(std::memory_order_acquire) == kFinished; }
  // Engine thread: true when the job finished already; false when its
  // worker will hand it back (asked once, that stays so).
  bool AskBack() {
    unsigned char seen = kOut;
    state_.compare_exchange_strong(seen, kAskedBack, std::memory_order_acq_rel,
                                   std::memory_order_acquire);
    return seen == kFinished;
  }
  // Bytes the finished job wrote; read once Finished or AskBack said so.
  size_t written() const { return written_; }
  // Worker thread, once all was written: true when the job ends here.
  bool Finish(size_t written) {
    written_ = written;
    unsigned char seen = kOut;
    return state_.compare_exchange_strong(seen, kFinished, std::memory_order_release,
                                          std::memory_order_relaxed);
  }

 private:
  static constexpr unsigned char kOut = 0, kFinished = 1, kAskedBack = 2;
  std::atomic<unsigned char> state_{kOut};
  size_t written_ = 0;  // the worker's until it finishes, then the engine's
};

// One socket write handed to a worker. The engine does not touch `queue`
// until the job comes back (or has ended, see JobEnd); `owner` keeps the
// connection alive meanwhile.
struct OutputJob {
  std::shared_ptr<void> owner;
  int fd = -1;
  OutputQueue* queue = nullptr;
  WriteResult result;
  // Where the result goes when the owner is not one of Network's sockets
  // (the gateway's); none: Network's own. Such a job always comes back.
  void (*done)(OutputJob&) = nullptr;
  JobEnd* end = nullptr;  // set: the job may end on its worker when all is written
};

// K threads that make the socket writes, so the kernel's send path runs on
// more than one core. A connection always goes to the same worker, and has at
// most one job out at a time, so its bytes stay in order. The workers only write:
// every decision stays on the engine thread, which gets each job back (with
// "written", "would block" or "failed") through its io_context, or takes up a
// job that ended on its worker (JobEnd).
class OutputWorkers {
 public:
  using Done = std::function<void(OutputJob&)>;

  OutputWorkers(asio::io_context& io, int count, Done done);
  ~OutputWorkers();  // waits for the writes under way; unreported jobs are dropped

  int count() const { return static_cast<int>(workers_.size()); }
  // Gathers a job for worker `index` (taken modulo the count); Dispatch hands
  // the gathered jobs over and wakes only the workers that got some.
  void Add(unsigned index, OutputJob job);
  void Dispatch();
  // Gives back the room of the emptied job lists (a burst grows them to one
  // job per client); each worker drops its own at its next wake-up.
  void ReleaseSpare();

 private:
  struct Worker {
    std::mutex mutex;
    std::vector<OutputJob> inbox;    // guarded by mutex
    std::vector<OutputJob> gathered; // engine thread only
    bool stopping = false;           // guarded by mutex
    bool releaseSpare = false;       // guarded by mutex
    WakeBell bell;                   // rung when the worker got work
    std::thread thread;
  };
  void Run(Worker& worker);
  void Collect();

  asio::io_context& io_;
  Done done_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex resultsMutex_;
  std::vector<OutputJob> results_;  // guarded by resultsMutex_
  bool collectPosted_ = false;      // guarded by resultsMutex_
  std::vector<OutputJob> collecting_;  // engine thread only
  std::shared_ptr<bool> alive_;        // lets a late Collect see the workers are gone
};

// The number of output workers for the `output_threads` setting: -1 picks
// from the cores of the machine, 0 writes on the engine thread.
int ResolveOutputThreads(int setting, unsigned cores);

}  // namespace tarvelon
