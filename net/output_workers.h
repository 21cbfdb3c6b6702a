#pragma once

#include "core/asio.h"
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/output_queue.h"

namespace tarvelon {

// One socket write handed to a worker. The engine does not touch `queue`
// until the job comes back; `owner` keeps the connection alive meanwhile.
struct OutputJob {
  std::shared_ptr<void> owner;
  int fd = -1;
  OutputQueue* queue = nullptr;
  WriteResult result;
  // Where the result goes when the owner is not one of Network's sockets
  // (the gateway's); none: Network's own.
  void (*done)(OutputJob&) = nullptr;
};

// K threads that make the socket writes, so the kernel's send path runs on
// more than one core. A connection always goes to the same worker, and has at
// most one job out at a time, so its bytes stay in order. The workers only
// write: every decision stays on the engine thread, which gets each job back
// (with "written", "would block" or "failed") through its io_context.
class OutputWorkers {
 public:
  using Done = std::function<void(OutputJob&)>;

  OutputWorkers(asio::io_context& io, int count, Done done);
  ~OutputWorkers();  // waits for the writes under way; unreported jobs are dropped

  int count() const { return static_cast<int>(workers_.size()); }
  // Gathers a job for worker `index` (taken modulo the count); Dispatch hands
  // the gathered jobs over, one wake-up per worker.
  void Add(unsigned index, OutputJob job);
  void Dispatch();

 private:
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<OutputJob> inbox;    // guarded by mutex
    std::vector<OutputJob> gathered; // engine thread only
    bool stopping = false;           // guarded by mutex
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
