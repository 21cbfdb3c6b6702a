/*
 * Finds host names on a detached worker thread that the first Lookup starts. Lookup queues a
 * request under the mutex; Work takes requests in order, resolves each without the lock and posts
 * its answer to the io_context. A null io in the shared state tells the worker to end.
 */
#include "net/host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/asio.h"
#include <cstring>
#include <thread>

namespace tarvelon {

std::string HostNames::SystemReverseLookup(const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return "";
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise the address itself would come back
  // as text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return "";
  }
  return host;
}

HostNames::HostNames(asio::io_context& io, size_t maxQueued, Resolve resolve) {
  shared_->io = &io;
  shared_->maxQueued = maxQueued;
  shared_->resolve = std::move(resolve);
}

HostNames::~HostNames() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Work posts with this mutex held, so once io is null here no later post can reach the
    // io_context.
    shared_->io = nullptr;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
}

bool HostNames::Lookup(std::string address, Answer answer) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The request being resolved has already left the queue and does not count.
    if (shared_->queue.size() >= shared_->maxQueued) return false;
    shared_->queue.push_back({std::move(address), std::move(answer)});
    if (!shared_->started) {
      shared_->started = true;
      // The thread's own shared pointer keeps the state alive after the HostNames object has gone.
      std::thread(Work, shared_).detach();
    }
  }
  shared_->wake.notify_one();
  return true;
}

void HostNames::Work(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (true) {
    shared->wake.wait(lock, [&] { return !shared->io || !shared->queue.empty(); });
    if (!shared->io) return;
    Request request = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    std::string name = shared->resolve(request.address);
    lock.lock();
    // Checked again, as the engine may have gone during the lookup; the name is then discarded.
    if (!shared->io) return;
    asio::post(*shared->io, [answer = std::move(request.answer), name = std::move(name)]() mutable {
      answer(std::move(name));
    });
  }
}

}  // namespace tarvelon
