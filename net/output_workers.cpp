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
    worker->wake.notify_one();
  }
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
    worker->wake.notify_one();
  }
}

void OutputWorkers::ReleaseSpare() {
  for (auto& worker : workers_) {
    std::vector<OutputJob>().swap(worker->gathered);  // empty between passes
    std::lock_guard<std::mutex> lock(worker->mutex);
    if (worker->inbox.empty()) std::vector<OutputJob>().swap(worker->inbox);
    worker->releaseSpare = true;
    worker->wake.notify_one();
  }
  std::vector<OutputJob>().swap(collecting_);  // empty outside Collect
  std::lock_guard<std::mutex> lock(resultsMutex_);
  if (results_.empty()) std::vector<OutputJob>().swap(results_);
}

void OutputWorkers::Run(Worker& worker) {
  IoVectors vectors;
  std::vector<OutputJob> batch;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&] {
        return worker.stopping || worker.releaseSpare || !worker.inbox.empty();
      });
      if (worker.stopping) return;
      if (worker.releaseSpare) {
        worker.releaseSpare = false;
        std::vector<OutputJob>().swap(batch);  // emptied after every batch
      }
      if (worker.inbox.empty()) continue;
      batch.swap(worker.inbox);
    }
    for (OutputJob& job : batch) job.result = WriteOut(job.fd, *job.queue, vectors);
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      for (OutputJob& job : batch) results_.push_back(std::move(job));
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
