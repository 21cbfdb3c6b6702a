#pragma once

#include "core/asio.h"
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "core/lifetime.h"
#include "core/server.h"
#include "services/client_events.h"
#include "services/control_messages.h"
#include "services/loopback_link.h"
#include "services/pipe_lines.h"
#include "services/services_process.h"

namespace tarvelon {

// The two loopback links to the Services program (the control link and the
// data pipe), its start, the heartbeat and the supervision that reopens the
// listeners, and the client events.
class ServicesLink : public ServicesHooks {
 public:
  static constexpr std::chrono::milliseconds kHeartbeatPeriod{10000};
  static constexpr std::chrono::milliseconds kSupervisionPeriod{1000};
  static constexpr std::chrono::seconds kRefusalAlertPeriod{60};

  explicit ServicesLink(Server& server);
  ~ServicesLink() override;

  // --- ServicesHooks ---------------------------------------------------------
  void ClientConnected(int slot) override { events_.ClientConnected(slot); }
  void ClientDisconnected(int slot) override { events_.ClientDisconnected(slot); }
  void ClientRoomChanged(int slot) override { events_.ClientRoomChanged(slot); }
  void ClientNickChanged(int slot) override { events_.ClientNickChanged(slot); }
  bool ClientListed(int slot) const override { return events_.IsListed(slot); }
  void SendToServices(std::string_view message) override;
  void SendToPipe(std::string_view message) override;
  void RequestOper(ConnectionId id, std::string_view nickname, std::string_view user,
                   std::string_view password) override;
  // Both links connected.
  bool ServicesAvailable() const override;
  // True unless the control link is closed: a listening link counts, so
  // an OPER is handed on (and dropped) while Services is reconnecting.
  bool ControlLinkConnected() const override;
  void StartUp() override;
  void Stop() override;

  // --- Operations of the console ---------------------------------------------
  // Start Services: both links dropped and listening again, the program started.
  void StartServices();
  // Shutdown Services: SHUTDOWN unless the control link is closed. Returns the
  // text of the message box the console shows.
  std::string ShutdownServices();
  // The connected-clients list, by slot number.
  std::map<int, ClientRow> ClientRows() const { return events_.rows(); }
  // The list emptied without telling Services (an engine reset).
  void ForgetClients() { events_.ForgetRows(); }

  // --- Entry points of the links ----------------------------------------------
  void HandleServicesMessage(const std::string& message) {
    control_.HandleServicesMessage(message);
  }
  void HandlePipeLine(std::string line) { pipe_.HandlePipeLine(std::move(line)); }

  // The ports of the links (the ones found when configured as 0).
  uint16_t ControlPort() const { return controlLink_.port(); }
  uint16_t PipePort() const { return pipeLink_.port(); }
  LoopbackLink::State ControlState() const { return controlLink_.state(); }
  LoopbackLink::State PipeState() const { return pipeLink_.state(); }
  // Tests shorten the heartbeat; the next beat comes one new period from now.
  void SetHeartbeatPeriod(std::chrono::milliseconds period);

 private:
  void OpenListeners();
  // Both links closed; `waitForOutput` false drops what is queued as well.
  void CloseLinks(bool waitForOutput = true);
  void DropLinks(const std::string& why);
  void ApplyQueueLimit();
  std::string QueueOverflow(std::string_view link) const;
  void OnRefused(const std::string& message);
  void StartProgram();
  void ServicesLinkCheck();
  void ArmHeartbeat();
  void ArmSupervision();
  void OnControlAccepted();
  void OnControlArrival(std::string_view read);
  void OnPipeArrival(std::string_view read);
  void OnControlClosedByPeer();
  void OnControlError(int number, const std::string& description);
  void OnPipeError(int number, const std::string& description);
  void ShowStartStopButton();

  Server& server_;
  ControlMessages control_;
  PipeLines pipe_;
  ClientEvents events_;
  LoopbackLink controlLink_;
  LoopbackLink pipeLink_;
  ServicesProcess process_;
  asio::steady_timer heartbeat_;
  asio::steady_timer supervision_;
  std::chrono::milliseconds heartbeatPeriod_ = kHeartbeatPeriod;
  bool listenFailureReported_ = false;
  std::optional<std::chrono::steady_clock::time_point> pingUnansweredSince_;
  std::optional<std::chrono::steady_clock::time_point> lastRefusalAlert_;
  int refusalsHeldBack_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  Lifetime life_;  // last: ends before the timers cancel their waits
};

}  // namespace tarvelon
