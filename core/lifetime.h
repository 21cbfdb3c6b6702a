#pragma once

#include <memory>
#include <utility>

namespace tarvelon {

// The life of an object as its asynchronous handlers see it. A timer wait or
// a post whose owner may be destroyed before it runs wraps its handler with
// Guard: once the owner (and with it this member) is gone, or End was called,
// the handler does nothing. Declare it as the owner's last member, so that it
// ends first, before the timers and sockets that cancel their handlers.
class Lifetime {
 public:
  Lifetime() = default;
  ~Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // From here on no guarded handler runs.
  void End() { alive_.reset(); }
  bool Ended() const { return !alive_; }

  // `handler` wrapped so that it runs only while the owner lives; the
  // handler's own arguments (an error code, ...) are passed on.
  template <typename Handler>
  auto Guard(Handler handler) const {
    return [alive = std::weak_ptr<const char>(alive_),
            handler = std::move(handler)](auto&&... args) mutable {
      if (alive.expired()) return;
      handler(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<const char> alive_ = std::make_shared<const char>('\0');
};

}  // namespace tarvelon
