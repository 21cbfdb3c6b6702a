#pragma once

#include "core/asio.h"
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
class HostNames {
 public:
  using Answer = std::function<void(std::string hostName)>;  // "" when none

  explicit HostNames(asio::io_context& io);
  ~HostNames();
  HostNames(const HostNames&) = delete;
  HostNames& operator=(const HostNames&) = delete;

  // Looks up a dotted IPv4 or IPv6 address; `answer` runs on the io_context.
  void Lookup(std::string address, Answer answer);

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
  };
  static void Work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarvelon
