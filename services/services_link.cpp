/*
 * Runs the server's side of the connection to the Services program: two loopback links, a
 * heartbeat and a supervision timer. StartUp opens the listeners, starts the program and arms both
 * timers, which then re-arm themselves until Stop. Control messages go to control_ and pipe lines
 * to pipe_, while sends from the server pass through SendToServices and SendToPipe, which apply
 * the queue limit and drop both links on overflow. The links stand and fall together: when the
 * supervision finds either one down, it closes both and listens again.
 */
#include "services/services_link.h"

#include "core/text.h"
#include "core/version.h"

namespace tarvelon {

namespace {

// An OPER message as the debug log shows it: it ends after the user name.
std::string WithoutPassword(std::string_view message) {
  // Cuts before the fourth space: "OPER 1 nick user secret" has it at index 16, so at ends as 17
  // and "OPER 1 nick user" remains. A message with fewer spaces comes back whole.
  size_t at = 0;
  for (int spaces = 0; spaces < 4; ++spaces) {
    at = message.find(' ', at);
    if (at == std::string_view::npos) return std::string(message);
    ++at;
  }
  return std::string(message.substr(0, at - 1));
}

}  // namespace

ServicesLink::ServicesLink(Server& server)
    : server_(server),
      control_(server, [this] { CloseLinks(); }),
      pipe_(server),
      events_(server, pipe_),
      controlLink_(server.io(), server.config().servicesPort,
                    LoopbackLink::Events{
                        [this] { OnControlAccepted(); },
                        [this](std::string_view read) { OnControlArrival(read); },
                        [this] { OnControlClosedByPeer(); },
                        [this](int n, const std::string& d) { OnControlError(n, d); },
                        [this](const std::string& m) { server_.LogAlert(m); },
                        [this](const std::string& m) { OnRefused(m); },
                    }),
      pipeLink_(server.io(), server.config().pipePort,
                 LoopbackLink::Events{
                     [] {},
                     [this](std::string_view read) { OnPipeArrival(read); },
                     [] {},
                     [this](int n, const std::string& d) { OnPipeError(n, d); },
                     [this](const std::string& m) { server_.LogAlert(m); },
                     [this](const std::string& m) { OnRefused(m); },
                 }),
      heartbeat_(server.io()),
      supervision_(server.io()) {
  // Done last, when the links and timers that the hooks use have been built.
  server_.SetServicesHooks(this);
}

ServicesLink::~ServicesLink() {
  // The hooks go first, so that the server no longer calls into an object that is being taken
  // down.
  server_.SetServicesHooks(nullptr);
  heartbeat_.cancel();
  supervision_.cancel();
}

// --- Sending ----------------------------------------------------------------------

void ServicesLink::SendToServices(std::string_view message) {
  // The heartbeat is kept out of the debug log, which it would otherwise fill with a line every
  // period.
  if (!message.starts_with("PING")) {
    server_.LogDebug("SERVICES-> " + (StartsWithNoCase(message, "OPER ")
                                          ? WithoutPassword(message)
                                          : std::string(message)));
  }
  // The limit is set again before each send, so a changed setting applies from the next message
  // on.
  ApplyQueueLimit();
  if (!controlLink_.Send(message)) DropLinks(QueueOverflow("control link"));
}

void ServicesLink::RequestOper(ConnectionId id, std::string_view nickname, std::string_view user,
                               std::string_view password) {
  // The grant is noted before the request goes out, so that it is known when the answer comes.
  // Without a connection the request would be dropped and never answered, so nothing is noted.
  if (controlLink_.IsConnected()) control_.ExpectGrant(id, std::string(nickname));
  ServicesHooks::RequestOper(id, nickname, user, password);
}

void ServicesLink::SendToPipe(std::string_view message) {
  server_.LogDebug("PIPE-> " + std::string(message));
  ApplyQueueLimit();
  if (!pipeLink_.Send(message)) DropLinks(QueueOverflow("data pipe"));
}

void ServicesLink::ApplyQueueLimit() {
  // KiB to bytes: 512 gives 524288. A setting of 0 stays 0, which the links take as no limit.
  const size_t limit = static_cast<size_t>(server_.extended().servicesQueueKib) * 1024;
  controlLink_.SetQueueLimit(limit);
  pipeLink_.SetQueueLimit(limit);
}

void ServicesLink::DropLinks(const std::string& why) {
  server_.LogAlert("The Services links were dropped: " + why);
  // Aborts instead of closing, because a peer that has stopped reading or answering would never
  // take the queued output.
  CloseLinks(false);
}

std::string ServicesLink::QueueOverflow(std::string_view link) const {
  return "more than " + std::to_string(server_.extended().servicesQueueKib) +
         " KiB waited for Services on its " + std::string(link) + " (services_queue_kib).";
}

bool ServicesLink::ServicesAvailable() const {
  return controlLink_.IsConnected() && pipeLink_.IsConnected();
}

bool ServicesLink::ControlLinkConnected() const {
  return controlLink_.state() != LoopbackLink::State::Closed;
}

// --- Start, supervision, stop -------------------------------------------------------

void ServicesLink::StartUp() {
  started_ = true;
  stopped_ = false;
  // The listeners come before the program, so that it finds the ports open when it connects.
  OpenListeners();
  StartProgram();
  ArmHeartbeat();
  ArmSupervision();
}

void ServicesLink::Stop() {
  // Cancelling a timer does not recall a handler that is already queued to run with success; that
  // handler sees this flag and does not arm the timer again.
  stopped_ = true;
  heartbeat_.cancel();
  supervision_.cancel();
  CloseLinks();
  process_.Reap();
}

void ServicesLink::StartServices() {
  CloseLinks();
  OpenListeners();
  server_.LogDebug("** Services disconnected, retrying...");
  StartProgram();
}

std::string ServicesLink::ShutdownServices() {
  if (controlLink_.state() == LoopbackLink::State::Closed) return "Services is already shut down!";
  SendToServices("SHUTDOWN\r\n");
  return "Services have successfully been shut down.";
}

void ServicesLink::OpenListeners() {
  bool failed = false;
  for (LoopbackLink* link : {&controlLink_, &pipeLink_}) {
    std::string error;
    if (link->Listen(error)) continue;
    // Reported once; the supervision keeps trying every second.
    if (!listenFailureReported_) {
      server_.LogAlert("The Services link could not listen on 127.0.0.1:" +
                       std::to_string(link->port()) + ": " + error);
    }
    failed = true;
  }
  // Set only after both links were tried, so that the first failing pass reports each of them. A
  // pass without failure clears it, and a later failure is reported anew.
  listenFailureReported_ = failed;
}

void ServicesLink::CloseLinks(bool waitForOutput) {
  // Read before the links close, since closing changes the state. The indicator is switched off
  // here only if the control link was still connected; a peer's close or an error has already
  // switched it off.
  bool wasConnected = controlLink_.IsConnected();
  for (LoopbackLink* link : {&pipeLink_, &controlLink_}) {
    if (waitForOutput) {
      link->Close();
    } else {
      link->Abort();
    }
  }
  // The next connection must not inherit the wait for an old PING, or it could be dropped for a
  // silence that was not its own.
  pingUnansweredSince_.reset();
  if (wasConnected) server_.observer().OnIndicator(Indicator::Services, false);
}

void ServicesLink::StartProgram() {
  // With this setting off, the listeners still wait for a Services program that is started by
  // other means.
  if (!server_.config().startServicesProgram) return;
  std::string program = server_.config().servicesProgram.empty()
                            ? server_.config().dataFolder + "/_services"
                            : server_.config().servicesProgram;
  std::string error;
  if (!process_.Start(program, error)) {
    server_.LogAlert("The Services program could not be started (" + error +
                     "); the server runs without Services.");
  }
}

void ServicesLink::ServicesLinkCheck() {
  process_.Reap();
  const int timeout = server_.extended().servicesPingTimeout;
  // A timeout of 0 turns this check off. After a drop both links are closed, so the code below
  // opens the listeners again in the same pass.
  if (timeout > 0 && pingUnansweredSince_ &&
      std::chrono::steady_clock::now() - *pingUnansweredSince_ >= std::chrono::seconds(timeout)) {
    DropLinks("Services left a PING unanswered for " + std::to_string(timeout) +
              " s (services_ping_timeout).");
  }
  // A link that Services has closed counts as closed, so a restarted
  // Services can connect again.
  auto down = [](const LoopbackLink& link) {
    return link.state() == LoopbackLink::State::Closed ||
           link.state() == LoopbackLink::State::PeerClosed;
  };
  // A listening link is not down, so waiting for Services is left undisturbed. A listener that
  // failed to bind stays closed and is tried again on each pass.
  if (!down(controlLink_) && !down(pipeLink_)) return;
  CloseLinks();
  OpenListeners();
  server_.LogDebug("** Services disconnected, retrying...");
}

void ServicesLink::SetHeartbeatPeriod(std::chrono::milliseconds period) {
  heartbeatPeriod_ = period;
  // Setting a new expiry cancels the pending wait, whose handler returns on the error, so there is
  // still only one chain of beats. Before StartUp or after Stop only the period is stored.
  if (started_ && !stopped_) ArmHeartbeat();
}

void ServicesLink::ArmHeartbeat() {
  heartbeat_.expires_after(heartbeatPeriod_);
  heartbeat_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    // The oldest PING not answered yet; any PONG answers them all.
    if (controlLink_.IsConnected() && !pingUnansweredSince_) {
      pingUnansweredSince_ = std::chrono::steady_clock::now();
    }
    SendToServices("PING\r\n");
    ArmHeartbeat();
  }));
}

void ServicesLink::ArmSupervision() {
  supervision_.expires_after(kSupervisionPeriod);
  supervision_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    ServicesLinkCheck();
    ArmSupervision();
  }));
}

// --- Link events ------------------------------------------------------------------------

void ServicesLink::OnControlAccepted() {
  // What is left of the previous connection is cleared before the first message goes out on this
  // one.
  pingUnansweredSince_.reset();
  control_.ForgetGrants();
  server_.LogAlert("Services are now running");
  server_.observer().OnStatusText("Ready.");
  server_.observer().OnIndicator(Indicator::Services, true);
  SendToServices(std::string("VER tarvelonServer ") + VersionString + "\r\n");
}

void ServicesLink::OnControlArrival(std::string_view read) {
  // Each message of the read is handled on its own, in order.
  for (const std::string& message : SplitControlRead(read)) {
    // Cleared here for the timeout check; the PONG is still passed on like any other message.
    if (message.starts_with("PONG")) pingUnansweredSince_.reset();
    control_.HandleServicesMessage(message);
  }
}

void ServicesLink::OnRefused(const std::string& message) {
  // Another user can knock hundreds of times a second: one alert a minute,
  // with the number of refusals held back since the previous one.
  const auto now = std::chrono::steady_clock::now();
  // Both links share this limit. With refusals at 0, 5, 30 and 61 s, the first is reported at
  // once, the next two are counted, and the last is reported with "2 more refused". Held-back
  // refusals are told only with a later refusal, as no timer reports them.
  if (lastRefusalAlert_ && now - *lastRefusalAlert_ < kRefusalAlertPeriod) {
    ++refusalsHeldBack_;
    return;
  }
  lastRefusalAlert_ = now;
  std::string alert = message;
  if (refusalsHeldBack_ > 0) {
    alert += " (" + std::to_string(refusalsHeldBack_) + " more refused since the last alert)";
    refusalsHeldBack_ = 0;
  }
  server_.LogAlert(alert);
}

void ServicesLink::OnPipeArrival(std::string_view read) {
  for (std::string& line : SplitPipeRead(read)) pipe_.HandlePipeLine(std::move(line));
}

void ServicesLink::OnControlClosedByPeer() {
  server_.LogAlert("Services are offline.");
  // The link is not closed here: the next supervision pass finds it closed by the peer, closes
  // both links and listens again.
  server_.observer().OnIndicator(Indicator::Services, false);
}

void ServicesLink::OnControlError(int number, const std::string& description) {
  server_.LogAlert("Services have encountered error " + std::to_string(number) + ": " +
                   description);
  ShowStartStopButton();
  server_.observer().OnIndicator(Indicator::Services, false);
}

void ServicesLink::OnPipeError(int number, const std::string& description) {
  // Only reported here. The failed pipe is closed by now, so the next supervision pass closes the
  // control link as well and reopens both.
  server_.LogAlert("WARNING: The datapipe for Services has encountered error " +
                   std::to_string(number) + ": " + description);
}

void ServicesLink::ShowStartStopButton() {
  server_.observer().OnStartStopButton(
      server_.st.ServiceRunning ? "Stop Service" : "Start Service", true,
      !server_.ShuttingDown());
}

}  // namespace tarvelon
