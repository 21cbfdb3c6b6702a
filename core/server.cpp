#include "core/server.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "core/debug_batch.h"
#include "core/settings.h"
#include "core/version.h"

namespace tarvelon {

namespace {

std::string FormatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

Server::Server(asio::io_context& io, EngineConfig config, EngineObserver* observer,
               Transport* transport)
    : io_(io),
      config_(std::move(config)),
      observer_(observer ? observer : &nullObserver_),
      logs_(config_.dataFolder, observer_),
      transport_(transport),
      killTimer_(io),
      trimTimer_(io),
      guardTimer_(io) {}

void Server::BatchTrace() {
  logs_.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io_, logs_.debugFile()));
}

Server::~Server() = default;

void Server::SetObserver(EngineObserver* observer) {
  observer_ = observer ? observer : &nullObserver_;
  logs_.SetObserver(observer_);
}

void Server::SetServicesHooks(ServicesHooks* hooks) { services_ = hooks ? hooks : &noServices_; }

// --- Settings -------------------------------------------------------------------

void Server::SetExtendedSettings(ExtendedSettings settings) {
  extended_ = std::move(settings);
  transport_->SetLineLength(static_cast<size_t>(extended_.lineLength));
}

void Server::LoadOptions() {
  const std::string& folder = config_.dataFolder;
  std::vector<std::string> settingsAlerts;
  SetExtendedSettings(LoadExtendedSettings(folder, settingsAlerts));
  // Only a missing file: one that cannot be read keeps the written rule (an
  // empty table and the alert), so nothing overwrites an operator's list.
  const bool neverHadCategories = !std::filesystem::exists(folder + "/categories.dat");
  transport_->SetOutputThreads(extended_.outputThreads);
  for (const std::string& alert : settingsAlerts) LogAlert(alert);
  bool readAll = false;
  if (auto options = ReadFileBytes(folder + "/options.dat")) {
    auto decoded = DecodeOptions(*options);
    st.Categories = std::vector<CategoryRecord>(kCategoryCapacity + 1);
    if (auto categories = ReadFileBytes(folder + "/categories.dat")) {
      st.Categories = DecodeCategories(*categories);
      if (auto peak = ReadFileBytes(folder + "/server.dat")) {
        st.PeakUsers = DecodePeakUsers(*peak);
        readAll = true;
      }
    }
    if (decoded) {
      st.Options = *decoded;
    } else {
      readAll = false;  // a cut record is a failed read
    }
  }
  if (neverHadCategories) st.Categories = StarterCategories();
  if (!readAll || st.Options.ShortChat.empty() || st.Options.ShortDir.empty()) {
    LogAlert("There is a problem and we can not read the data file (or the data file is "
             "missing or maybe this is a fresh installation or something..). Please "
             "(re)configure tarvelonServer.",
             true);
    st.Options = DefaultOptions();
    observer_->OnOptionsDialogVisible(true);
    return;
  }
  // A corrupt file must not make the server allocate absurd tables.
  auto checkLimit = [this](int16_t& limit, const char* field) {
    if (limit <= 0) {  // an Int16 never exceeds the tables' capacity
      LogAlert(std::string("The setting ") + field + " in options.dat was out of range; " +
               "it has been set to 255.");
      limit = 255;
    }
  };
  checkLimit(st.Options.MaxDir, "MaxDir");
  checkLimit(st.Options.MaxChat, "MaxChat");
  checkLimit(st.Options.MaxRooms, "MaxRooms");
}

void Server::SaveOptions() {
  const std::string& folder = config_.dataFolder;
  bool ok = WriteFileAtomically(folder + "/options.dat", EncodeOptions(st.Options)) &&
            WriteFileAtomically(folder + "/categories.dat", EncodeCategories(st.Categories)) &&
            WriteFileAtomically(folder + "/server.dat", EncodePeakUsers(st.PeakUsers));
  if (!ok) {
    LogAlert("There was a problem saving the options database. Your settings may be lost.",
             true);
  }
}

// --- Lifecycle ------------------------------------------------------------------------

void Server::Init() {
  LogDebug("############# BEGIN SESSION " + FormatNow("%x"));
  LogDebug("** Initializing...");
  observer_->OnStartStopButton("Start Service", false, true);
  observer_->OnStatusText("Initializing...");

  bool tablesLoaded = true;
  try {
    st.ChatLimitKey = extended_.maxChatClients;  // the tables are sized once
    st.AllocateTables();
  } catch (const std::bad_alloc&) {
    tablesLoaded = false;
  }
  observer_->OnIndicator(Indicator::DirectorySockets, tablesLoaded);
  observer_->OnIndicator(Indicator::ChatSockets, tablesLoaded);
  observer_->OnIndicator(Indicator::Router, true);
  observer_->OnIndicator(Indicator::GateKeeper, st.Options.EmulateGateKeeper);
  observer_->OnIndicator(Indicator::NTLM, st.Options.EmulateNTLM);
  if (tablesLoaded) {
    observer_->OnIndicator(Indicator::AllCritical, true);
  } else {
    LogDebug("** Failure Initializing");
    LogAlert("We could not initialize the server.", true);
  }

  {  // An empty motd.txt exists from now on; the welcomes do without one.
    const std::string path = config_.dataFolder + "/motd.txt";
    std::ofstream motd(path, std::ios::app | std::ios::binary);
    if (!motd) {
      LogAlert("The message of the day file " + path +
               " could not be created; the welcome messages are sent without one.");
    }
  }
  observer_->OnOptionsDialogVisible(false);

  observer_->OnStatusText("Starting services...");
  LogDebug("** Starting Services...");
  services_->StartUp();
  observer_->OnStartStopButton("Start Service", true, true);
}

// The allocator keeps the memory that departed clients and bursts of output
// freed; handing it back a moment later lets the process shrink again after a
// busy hour. The trim waits for a short quiet after the last burst or
// departure (so a set-up of many clients is trimmed once it is over), at most
// a couple of seconds while they go on, and trims are spaced apart: none
// while all is quiet, at most a few a second.
namespace {
constexpr auto kTrimQuiet = std::chrono::milliseconds(200);
constexpr auto kTrimAtLatest = std::chrono::seconds(2);
constexpr auto kTrimSpacing = std::chrono::milliseconds(500);
}  // namespace

void Server::ScheduleMemoryTrim() {
  const auto now = asio::steady_timer::clock_type::now();
  lastTrimCause_ = now;
  if (trimPending_) return;
  trimPending_ = true;
  trimLatest_ = now + kTrimAtLatest;
  ArmTrimTimer(std::max(now + kTrimQuiet, lastTrim_ + kTrimSpacing));
}

void Server::ArmTrimTimer(asio::steady_timer::time_point at) {
  trimTimer_.expires_at(at);
  trimTimer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec) {
      trimPending_ = false;
      return;
    }
    OnTrimTimer();
  }));
}

void Server::OnTrimTimer() {
  const auto now = asio::steady_timer::clock_type::now();
  const auto quietAt = lastTrimCause_ + kTrimQuiet;
  if (now < quietAt && now < trimLatest_) {
    ArmTrimTimer(std::min(quietAt, trimLatest_));  // still busy
    return;
  }
  trimPending_ = false;
  lastTrim_ = now;
  transport_->ReleaseSpareMemory();
  ::malloc_trim(0);
}

void Server::ReportIpv6Shut(const std::string& what, const std::string& where,
                            const Ipv6Listening& outcome) {
  if (outcome.state == Ipv6Listening::State::NoIpv6) {
    LogDebug("** No IPv6 on this machine (" + outcome.error + "): the " + what +
             " listens on IPv4 only");
  } else if (outcome.state == Ipv6Listening::State::Failed) {
    LogAlert("The " + what + " could not listen on " + where + ": " + outcome.error +
             "; it listens on IPv4 only");
  }
}

// Where a side listens ("0.0.0.0:6667 and [::]:6667").
std::string Server::ListeningAddresses(Side side) {
  const std::string port = std::to_string(transport_->ListeningPort(side));
  const Ipv6Listening ipv6 = transport_->Ipv6ListenerOf(side);
  if (ipv6.state == Ipv6Listening::State::Open) return "0.0.0.0:" + port + " and [::]:" + port;
  ReportIpv6Shut(side == Side::Chat ? "chat server" : "directory server", "[::]:" + port, ipv6);
  return "0.0.0.0:" + port;
}

void Server::StartService() {
  if (st.ServiceRunning || shuttingDown_) return;
  st.ServiceRunning = true;
  observer_->OnStartStopButton("Stop Service", true, true);
  observer_->OnStatusText("Starting Server...");
  struct Listener {
    Side side;
    uint16_t port;
  };
  transport_->SetListenIpv6(extended_.bindIpv6);
  for (Listener listener : {Listener{Side::Directory, config_.directoryPort},
                            Listener{Side::Chat, config_.chatPort}}) {
    std::string error;
    if (!transport_->Listen(listener.side, listener.port, error)) {
      LogAlert("The server could not listen on port " + std::to_string(listener.port) + ": " +
               error);
      transport_->StopListening(Side::Directory);
      transport_->StopListening(Side::Chat);
      st.ServiceRunning = false;
      observer_->OnStartStopButton("Start Service", true, true);
      observer_->OnStatusText("Service stopped.");
      return;
    }
  }
  observer_->OnListening("directory server", ListeningAddresses(Side::Directory));
  observer_->OnListening("chat server", ListeningAddresses(Side::Chat));
  observer_->OnStatusText("Server is running.");
  st.StartupTime = FormatNow("%x %X");
  nextSweepMs_ = NowMs() + 1000;
  ArmGuard(nextSweepMs_);
}

bool Server::SlotHoldsSomething(Side side, int slot) const {
  const auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
  return table.Made(slot) || transport_->IsConnected(side, slot);
}

void Server::StopService() {
  if (!st.ServiceRunning) return;
  st.ServiceRunning = false;
  observer_->OnStatusText("Stopping service...");
  observer_->OnStartStopButton("Start Service", true, true);
  transport_->StopListening(Side::Directory);
  transport_->StopListening(Side::Chat);
  guardTimer_.cancel();
  guardArmed_ = false;
  // Every slot and room that exists, also those above a limit lowered since
  // the tables were made. A slot whose chunk was never made holds nothing to
  // release, and reaching it for writing would make its chunk.
  for (int slot = 1; slot < static_cast<int>(st.DirClients.size()); ++slot) {
    if (SlotHoldsSomething(Side::Directory, slot)) ReleaseDirClient(slot);
  }
  const LeaveReason stopped = LeaveReason::Stopped();
  for (int slot = 1; slot < static_cast<int>(st.ChatClients.size()); ++slot) {
    if (SlotHoldsSomething(Side::Chat, slot)) ReleaseChatClient(slot, stopped);
  }
  for (int room = 1; room < static_cast<int>(st.Rooms.size()); ++room) {
    if (st.Rooms.Made(room)) ClearRoom(room);
  }
  // The cleared records are fresh ones again: their memory goes back.
  st.DirClients.DropFreshChunks();
  st.ChatClients.DropFreshChunks();
  st.Rooms.DropFreshChunks();
  observer_->OnStatusText("Service stopped.");
}

void Server::Shutdown() {
  if (shuttingDown_) return;
  shuttingDown_ = true;
  network_->Stop();
  services_->SendToServices("SHUTDOWN\r\n");
  observer_->OnStatusText("Shutting down...");
  observer_->OnStartStopButton(st.ServiceRunning ? "Stop Service" : "Start Service", true, false);
  observer_->OnShuttingDown();
  SaveOptions();
  logs_.FlushDebug();
  killTimer_.expires_after(std::chrono::seconds(1));
  killTimer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec) return;
    services_->Stop();
    logs_.FlushDebug();
    observer_->OnShutdownComplete();
  }));
}

}  // namespace tarvelon
