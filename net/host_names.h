#pragma once

#include "core/asio.h"
#include "core/config.h"
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarvelon {

// Reverse lookups of client addresses, off the event thread. The system's
// resolver blocks, so one worker thread of its own asks it, for the host name
// only (no service name, which would read /etc/services every time), and the
// answer comes back as a handler posted to the engine's io_context. Nothing
// else is shared with the worker than its queue. A lookup can hang for the
// resolver's whole time-out, so the worker is left to finish on its own
// when the engine goes; it never touches the io_context after that.
//
// The queue is bounded: a connection flood against a slow resolver would
// otherwise grow it without limit. A lookup that finds the queue full is
// dropped (its answer never runs, so the host name stays "").
class HostNames {
 public:
  using Answer = std::function<void(std::string hostName)>;  // "" when none
  // Asks for the name of one address, blocking; "" when none is known.
  using Resolve = std::function<std::string(const std::string& address)>;

  // Lookups waiting for the worker beyond the one it is asking about.
  static constexpr size_t kMaxQueued = 1024;

  // The system resolver, for the host name only.
  static std::string SystemReverseLookup(const std::string& address);
  // The resolver the configuration names, else the system's.
  static Resolve ResolverFor(const EngineConfig& config) {
    return config.resolveHostName ? Resolve(config.resolveHostName) : Resolve(SystemReverseLookup);
  }

  explicit HostNames(asio::io_context& io, size_t maxQueued = kMaxQueued,
                     Resolve resolve = SystemReverseLookup);
  ~HostNames();
  HostNames(const HostNames&) = delete;
  HostNames& operator=(const HostNames&) = delete;

  // Looks up a dotted IPv4 or IPv6 address; `answer` runs on the io_context.
  // False when the queue is full and the lookup was dropped.
  bool Lookup(std::string address, Answer answer);

 private:
  struct Request {
    std::string address;
    Answer answer;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> queue;
    asio::io_context* io = nullptr;  // null once the engine has gone
    bool started = false;
    size_t maxQueued = kMaxQueued;
    Resolve resolve;
  };
  static void Work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarvelon
