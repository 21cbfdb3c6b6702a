#include "net/output_workers.h"

#include "core/asio.h"
#include <algorithm>

namespace tarvelon {
namespace {

// A burst (everyone joining at once) grows the job lists to one job per
// client; emptied, a list keeps at most this many jobs' room, so an idle
// server does not hold the burst's memory. Passes of ordinary fanout stay
// below it and never reallocate.
constexpr size_t kKeptJobs = 2048;

void ClearKeepingLittle(std::vector<OutputJob>& jobs) {
  jobs.clear();
  if (jobs.capacity() > kKeptJobs) std::vector<OutputJob>().swap(jobs);
}

}  // namespace

OutputWorkers::OutputWorkers(asio::io_context& io, int count, Done done)
    : io_(io), done_(std::move(done)), alive_(std::make_shared<bool>(true)) {
  for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) {
    Worker* w = worker.get();
    w->thread = std::thread([this, w] { Run(*w); });
  }
}

OutputWorkers::~OutputWorkers() {
  *alive_ = false;
  for (auto& worker : workers_) {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->stopping = true;
  }
  for (auto& worker : workers_) worker->bell.Ring();
  for (auto& worker : workers_) worker->thread.join();
}

void OutputWorkers::Add(unsigned index, OutputJob job) {
  workers_[index % workers_.size()]->gathered.push_back(std::move(job));
}

void OutputWorkers::Dispatch() {
  for (auto& worker : workers_) {
    if (worker->gathered.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      if (worker->inbox.empty()) {
        worker->inbox.swap(worker->gathered);
      } else {
        for (auto& job : worker->gathered) worker->inbox.push_back(std::move(job));
        ClearKeepingLittle(worker->gathered);
      }
    }
    // Only a worker that got work wakes: one that would find nothing would
    // cost two system calls and a trip through the scheduler for nothing.
    worker->bell.Ring();
  }
}

void OutputWorkers::ReleaseSpare() {
  for (auto& worker : workers_) {
    std::vector<OutputJob>().swap(worker->gathered);  // empty between passes
    std::lock_guard<std::mutex> lock(worker->mutex);
    if (worker->inbox.empty()) std::vector<OutputJob>().swap(worker->inbox);
    worker->releaseSpare = true;
    worker->bell.Ring();
  }
  std::vector<OutputJob>().swap(collecting_);  // empty outside Collect
  std::lock_guard<std::mutex> lock(resultsMutex_);
  if (results_.empty()) std::vector<OutputJob>().swap(results_);
}

void OutputWorkers::Run(Worker& worker) {
  IoVectors vectors;
  std::vector<OutputJob> batch;
  while (true) {
    // Remembered before looking: a ring after the look ends the wait at once.
    const uint32_t seen = worker.bell.Rings();
    {
      std::lock_guard<std::mutex> lock(worker.mutex);
      if (worker.stopping) return;
      if (worker.releaseSpare) {
        worker.releaseSpare = false;
        std::vector<OutputJob>().swap(batch);  // emptied after every batch
      }
      batch.swap(worker.inbox);
    }
    if (batch.empty()) {
      worker.bell.Wait(seen);
      continue;
    }
    size_t back = 0;  // jobs that go back, moved to the front of the batch
    for (OutputJob& job : batch) {
      job.result = WriteOut(job.fd, *job.queue, vectors);
      if (job.end && job.result.outcome == WriteOutcome::Written &&
          job.end->Finish(job.result.bytes)) {
        // Ended here. The engine may close the connection from now on, so
        // this can be its last reference: a connection holds nothing that
        // only the engine thread may touch.
        job.owner.reset();
        continue;
      }
      if (&job != &batch[back]) batch[back] = std::move(job);
      ++back;
    }
    bool post = false;
    if (back > 0) {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      for (size_t i = 0; i < back; ++i) results_.push_back(std::move(batch[i]));
      post = !collectPosted_;
      collectPosted_ = true;
    }
    ClearKeepingLittle(batch);
    if (post) {
      asio::post(io_, [this, alive = alive_] {
        if (*alive) Collect();
      });
    }
  }
}

void OutputWorkers::Collect() {
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    collecting_.swap(results_);
    collectPosted_ = false;
  }
  for (OutputJob& job : collecting_) done_(job);
  ClearKeepingLittle(collecting_);
}

int ResolveOutputThreads(int setting, unsigned cores) {
  int most = std::max(0, static_cast<int>(cores) - 1);
  if (setting >= 0) return std::min(setting, most);
  // Measured on 15 cores: two to six writers carry fanout alike, within
  // the noise, and all beat none; half the cores (at most four) leaves the
  // others to the engine thread and to whatever else runs there.
  return cores >= 4 ? std::min({4, static_cast<int>(cores) / 2, most}) : 0;
}

}  // namespace tarvelon
