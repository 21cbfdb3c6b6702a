/*
 * Runs the asio loop that feeds lines from two links to bot_ and carries its answers back. The
 * control link is connected first and the pipe only after it; a failure of either leads to a timer
 * that starts again from the control link. The handlers run inside Run(), and Stop() ends it.
 */
#include "services_program/services_session.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace services {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 200ms;
constexpr auto kLongestRetry = 5000ms;
// The server's supervision reopens its listeners within a second.
constexpr auto kRetryAfterLoss = 500ms;
constexpr auto kParentCheckPeriod = 1000ms;

}  // namespace

ServicesSession::ServicesSession(asio::io_context& io, SessionPorts ports,
                                 OperatorAccounts accounts, OperLimits operLimits)
    : io_(io),
      ports_(ports),
      control_(io),
      pipe_(io),
      bot_(
          std::move(accounts), [this](std::string m) { control_.Send(std::move(m)); },
          [this](std::string m) { pipe_.Send(std::move(m)); }, [this] { Stop(0); },
          OperAttempts(operLimits)),
      retry_(io),
      parentCheck_(io),
      signals_(io, SIGTERM, SIGINT),
      backOff_(kFirstRetry),
      parent_(::getppid()) {
  // Lines go to the bot by link, and the end of either link leads to the same LinksLost.
  control_.OnLine([this](const std::string& line) { bot_.HandleControlLine(line); });
  pipe_.OnLine([this](const std::string& line) { bot_.HandlePipeLine(line); });
  control_.OnClosed([this] { LinksLost(); });
  pipe_.OnClosed([this] { LinksLost(); });
}

int ServicesSession::Run() {
  signals_.async_wait([this](const asio::error_code& error, int) {
    if (!error) Stop(0);
  });
  WatchParent();
  ConnectBoth();
  io_.run();
  return status_;
}

void ServicesSession::ConnectBoth() {
  control_.Connect(
      ports_.control,
      [this] {
        pipe_.Connect(
            ports_.pipe,
            [this] {
              // The back-off starts afresh only once both links are up, not when the control link
              // alone connects.
              backOff_ = kFirstRetry;
              std::cerr << "_services: connected to the server\n";
            },
            [this] {
              // Drops the control link too, because the next try connects both from the start.
              control_.Close();
              RetryLater();
            });
      },
      [this] { RetryLater(); });
}

void ServicesSession::LinksLost() {
  control_.Close();
  pipe_.Close();
  // The server announces its clients anew, so old roster entries must not survive.
  bot_.Reset();
  std::cerr << "_services: the links to the server were lost; reconnecting\n";
  retry_.expires_after(kRetryAfterLoss);
  retry_.async_wait([this](const asio::error_code& error) {
    if (!error) ConnectBoth();
  });
}

void ServicesSession::RetryLater() {
  retry_.expires_after(backOff_);
  // Waits run 200, 400, 800, 1600, 3200 and then 5000 ms, as 6400 is capped.
  backOff_ = std::min<std::chrono::milliseconds>(backOff_ * 2, kLongestRetry);
  retry_.async_wait([this](const asio::error_code& error) {
    if (!error) ConnectBoth();
  });
}

void ServicesSession::WatchParent() {
  parentCheck_.expires_after(kParentCheckPeriod);
  parentCheck_.async_wait([this](const asio::error_code& error) {
    if (error) return;
    // Once the server has gone, this process is handed to another parent.
    if (::getppid() != parent_ || (parent_ > 1 && ::kill(parent_, 0) != 0 && errno == ESRCH)) {
      std::cerr << "_services: the server has gone; ending\n";
      Stop(0);
      return;
    }
    WatchParent();
  });
}

void ServicesSession::Stop(int status) {
  status_ = status;
  control_.Close();
  pipe_.Close();
  // Makes io_.run() return, after which Run() hands back status_.
  io_.stop();
}

}  // namespace services
