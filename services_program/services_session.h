#pragma once

// Keeps Services connected to the server: both links up together, retried
// with back-off while the server does not listen, dropped and rebuilt
// together when either ends. Ends the program on SHUTDOWN, on SIGTERM or
// SIGINT, and when the server that started it has gone.

#include "core/asio.h"
#include <chrono>

#include "services_program/line_link.h"
#include "services_program/services_bot.h"

namespace services {

struct SessionPorts {
  uint16_t control = 1665;
  uint16_t pipe = 1666;
};

class ServicesSession {
 public:
  ServicesSession(asio::io_context& io, SessionPorts ports, OperatorAccounts accounts,
                  OperLimits operLimits);
  // Runs until the program should end; returns its exit status.
  int Run();

 private:
  void ConnectBoth();
  void LinksLost();
  void RetryLater();
  void WatchParent();
  void Stop(int status);

  asio::io_context& io_;
  SessionPorts ports_;
  LineLink control_;
  LineLink pipe_;
  ServicesBot bot_;
  asio::steady_timer retry_;
  asio::steady_timer parentCheck_;
  asio::signal_set signals_;
  std::chrono::milliseconds backOff_;
  pid_t parent_;
  int status_ = 0;
};

}  // namespace services
