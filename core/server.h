#pragma once

#include "core/asio.h"
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/address_limits.h"
#include "core/config.h"
#include "core/connection_id.h"
#include "core/extended_settings.h"
#include "core/flood_control.h"
#include "core/hooks.h"
#include "core/leave_reason.h"
#include "core/lifetime.h"
#include "core/logs.h"
#include "core/observer.h"
#include "core/records.h"
#include "core/slots_by_name.h"
#include "core/transport.h"
#include "core/unjoined_rooms.h"

namespace tarvelon {


// The engine: owns every table, setting and log, and the network. It runs on
// one io_context thread; handlers run to completion and nothing is locked.
// The interpreters and the Services link plug in through the hooks.
class Server : public TransportEvents {
 public:
  // `transport`: what the engine talks to (the Engine's mux, in front of the
  // network); it is used only once the server runs.
  Server(asio::io_context& io, EngineConfig config, EngineObserver* observer,
         Transport* transport);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  ServerState st;

  // The settings of tarvelon.toml (read by LoadOptions); read where they are
  // used, so a change from the console takes effect at the next use.
  const ExtendedSettings& extended() const { return extended_; }
  // The settings in force from now on; the transport takes its line cap.
  void SetExtendedSettings(ExtendedSettings settings);
  // Reads tarvelon.toml again and puts it in force at once (core/server_reload.cpp);
  // the keys that only a restart or the next Start Service can change are
  // named in an alert. motd.txt needs nothing: the welcomes read it each time.
  void ReloadSettings();
  void AddReloadListener(SettingsReloadListener* listener) { reloadListeners_.push_back(listener); }
  void RemoveReloadListener(SettingsReloadListener* listener) { std::erase(reloadListeners_, listener); }

  asio::io_context& io() { return io_; }
  const EngineConfig& config() const { return config_; }
  Transport& transport() { return *transport_; }
  // With real sockets the trace is gathered and written in one go every few
  // tens of milliseconds (BatchedDebugWriter), not line by line.
  void BatchTrace();
  EngineObserver& observer() { return *observer_; }
  void SetObserver(EngineObserver* observer);
  Logs& logs() { return logs_; }

  void SetDirectoryHandler(LineHandler* handler) { directory_ = handler; }
  void SetChatHandler(LineHandler* handler) { chat_ = handler; }
  void SetServicesHooks(ServicesHooks* hooks);
  ServicesHooks& services() { return *services_; }
  // The network of servers; the null hooks (nothing on a network) when standalone.
  void SetNetworkHooks(NetworkHooks* hooks) { network_ = hooks ? hooks : &noNetwork_; }
  NetworkHooks& network() { return *network_; }
  const NetworkHooks& network() const { return *network_; }

  // A line handled once more, its flood cost paid already: a NICK whose
  // nickname the network granted meanwhile.
  void HandleLineAgain(Side side, int slot, std::string line) { HandleLine(side, slot, std::move(line)); }

  // --- Connection identities (core/connection_id.h) -----------------------------
  // The connection on a slot now; what answers it later checks IsCurrent
  // first and drops the answer of a connection that has gone.
  ConnectionId ConnectionIdOf(Side side, int slot) const { return connectionIds_.Of(side, slot); }
  bool IsCurrent(const ConnectionId& id) const { return connectionIds_.IsCurrent(id); }

  // --- Lifecycle --------------------------------------------------------------
  void LoadOptions();
  void SaveOptions();
  void Init();
  void StartService();
  void StopService();
  // What kept an IPv6 listener beside an IPv4 one shut: a debug line for a
  // machine without IPv6, an alert for anything else (IPv4 serves on).
  void ReportIpv6Shut(const std::string& what, const std::string& where,
                      const Ipv6Listening& outcome);
  // The close request: SHUTDOWN to Services, settings saved, and one second
  // later OnShutdownComplete. Runs once.
  void Shutdown();
  bool ShuttingDown() const { return shuttingDown_; }
  // Every connection closed, then `state` (a copy of `st` taken earlier, say
  // just after start-up) is the whole state, with the indexes and counts
  // built from its tables. A process that runs many short sessions on one
  // engine (the fuzz targets) returns to its start this way between them.
  void ResetTo(ServerState state);

  // --- Logs -------------------------------------------------------------------
  void LogAlert(std::string_view message, bool box = false) { logs_.LogAlert(message, box); }
  void LogDebug(std::string_view message) { logs_.LogDebug(message); }

  // --- Send primitives ----------------------------------------------------------
  void SendToDirClient(std::string_view text, int slot);
  // As above, writing `debugText` to the debug log instead of the text.
  void SendToDirClient(std::string_view text, int slot, std::string_view debugText);
  void SendToChatClient(std::string_view text, int slot);
  void SendToChatClient(const SharedText& text, int slot);
  // As above, the debug log showing `debugText` instead of the text.
  void SendToChatClient(std::string_view text, int slot, std::string_view debugText);
  void SendToChatClientOutOfProc(std::string_view text, int slot);
  void SendToChatClientOutOfProc(const SharedText& text, int slot);
  bool IsChatConnected(int slot) const;
  bool IsDirConnected(int slot) const;

  // --- A client leaves ---------------------------------------------------------------
  // The one way out of a chat slot (QUIT, peer closed, socket error, SendQ,
  // refusals, Disconnect, Kill, Stop Service), in this order: Services told
  // first when the reason says so; the room line and Members - 1 (an empty
  // room cleared) when the client is in a room; the farewell to the client;
  // the socket closed (queued output still leaves); Services and the
  // connected-clients list told; the slot cleared.
  void ReleaseChatClient(int slot, const LeaveReason& reason);
  // The same for a directory slot: its clients are in no room and are not
  // reported, so the socket is closed and the slot cleared.
  void ReleaseDirClient(int slot);

  // --- Lookups and record changes ------------------------------------------------
  int FindFreeChatSlot() const;
  int FindFreeDirSlot() const;
  int FindRoom(std::string_view name) const;
  bool RoomExists(std::string_view name);
  int FindFreeRoom() const;
  int CountRooms() const;
  // The first slot up to MaxChat holding the nickname. An empty nickname is
  // held by every slot without one (free ones too): the nickname rules rely
  // on that. Messages are addressed through FindRecipient instead.
  int FindChatClient(std::string_view nick) const;
  bool NickInUse(std::string_view nick) const { return FindChatClient(nick) != 0; }
  // The slot that a message, reply or grant addressed to `nick` reaches, or
  // 0. Only a nickname that was accepted names someone: the placeholders ""
  // and "*" of a client without one name nobody.
  int FindRecipient(std::string_view nick) const;
  bool IsNickInRoom(std::string_view nick, std::string_view room) const;
  std::string UserHost(std::string_view nick) const;
  int CountChatUsers();
  int CountStaff() const;
  std::string GetServerIP() const;
  std::string IRC7Profile(int slot) const;
  std::string IRC8Profile(int slot) const;
  // Takes a free chat slot for a connection from `address`, with the start
  // values of a new connection. Every chat slot is taken through here, so
  // that the user count stays right.
  void TakeChatSlot(int slot, const std::string& address);
  // The same for a directory slot.
  void TakeDirSlot(int slot, const std::string& address);
  // Gives a chat slot its nickname. Every change of a chat NickName goes
  // through here (or ClearChatSlot), so that the nickname index stays right.
  void SetChatNick(int slot, std::string_view nick);
  // The "*" a chat reply shows (and keeps) for a client without a nickname;
  // it stays a placeholder: the slot still has no accepted nickname.
  void ShowNicklessPlaceholder(int slot);
  static constexpr std::string_view kNicklessPlaceholder = "*";
  // Makes a chat client staff (or not) at a level.
  void SetStaff(int slot, bool staff, int32_t level);
  // Names a free room (creation); ClearRoom frees it again.
  void NameRoom(int room, std::string_view name);
  // Reset a slot's record; a client leaves through ReleaseChatClient or
  // ReleaseDirClient, which close the socket first.
  void ClearChatSlot(int slot);
  void ClearDirSlot(int slot);
  void ClearRoom(int room);
  // Sends a line to every chat slot in the room (by name, ignoring case),
  // except `skipSlot` when it is given.
  void SendToRoom(std::string_view text, std::string_view roomName, int skipSlot = 0);
  // Puts a chat slot into a room ("" and 0 for none). Every change of a chat
  // slot's RoomName goes through here so that the member index stays right.
  void SetChatRoom(int slot, std::string_view roomName, int16_t roomOID);
  // The chat slots whose RoomName equals the room ignoring case, ascending.
  const std::vector<int>& RoomMemberSlots(std::string_view roomName) const {
    return roomMembers_.Of(roomName);
  }
  // A member leaves its room: Members decreases and the room is cleared at 0.
  void LeaveRoomCount(int room);
  // A room made by CREATE waits for its first member: freed after
  // empty_room_timeout seconds without one, and counted against its maker's
  // address meanwhile.
  void AwaitFirstMember(int room, const std::string& address);
  // Whether `address` already holds rooms_per_address rooms nobody joined.
  bool UnjoinedRoomsFull(const std::string& address);

  // The machine's own address: the first non-loopback IPv4 address of an
  // interface that is up, else 127.0.0.1.
  static std::string MachineAddress();

  // --- TransportEvents ----------------------------------------------------------
  void OnConnectionRequest(Side side, PendingConnection& pending) override;
  bool AdmitSocket(Side side, const std::string& address) override;
  void ReleaseSocket(const std::string& address) override;
  void OnInputTooLong(Side side, int slot) override;
  void OnArrival(Side side, int slot, std::string_view text, size_t byteCount) override;
  void OnPeerClosed(Side side, int slot) override;
  void OnSocketError(Side side, int slot, int number, const std::string& description) override;
  void OnSendQueueExceeded(Side side, int slot) override;
  void OnListenerError(Side side, int number, const std::string& description) override;
  void OnAcceptExhausted(Side side, const std::string& description) override;
  KeepaliveSettings ClientKeepalive() const override;

  // --- Hostile clients (server_guard.cpp) -------------------------------------------
  // Milliseconds on the engine's steady clock.
  int64_t NowMs() const;
  // One engine timer for the registration and idle timeouts, the rooms
  // nobody joined and for handing held lines back as budget returns; runs
  // while the service runs.
  void GuardTick();
  void AfterBurst() override { ScheduleMemoryTrim(); }

 private:
  std::string ListeningAddresses(Side side);
  // The slot's record was ever written or a connection sits in it.
  bool SlotHoldsSomething(Side side, int slot) const;
  void HandleLines(Side side, int slot, std::string_view text);
  LineOutcome HandleLine(Side side, int slot, std::string line);
  // A line through the client's token bucket: handled now, or held.
  LineOutcome LineArrived(Side side, int slot, std::string line);
  bool FloodApplies(Side side, int slot) const;
  int LineCost(Side side, std::string_view line) const;
  FloodControl& FloodOf(Side side) { return side == Side::Chat ? chatFlood_ : dirFlood_; }
  void HandHeldLinesBack(Side side, int64_t nowMs);
  void SweepTimeouts(int64_t nowMs);
  // Forgets the rooms that have been joined (or cleared) since they were made.
  void ForgetJoinedRooms();
  void SweepUnjoinedRooms(int64_t nowMs);
  // Closes a client with an ERROR line; a chat client leaves its room with
  // `reason` as its QUIT line.
  void CloseWithError(Side side, int slot, const std::string& reason);
  void ArmGuard(int64_t dueMs);
  int64_t GuardIntervalMs() const;
  // A refused connection from an address over its limit.
  void RefuseOverLimit(Side side, PendingConnection& pending);
  void StartConnection(Side side, int slot, const std::string& address,
                       std::vector<int64_t>& sinceMs);
  // The slot of a chat client that is gone without QUIT is released with
  // `reason` in the QUIT line; a directory slot is simply released.
  void ReleaseGoneClient(Side side, int slot, std::string_view reason);
  void TraceSlotLine(int slot, std::string_view kind, std::string_view text, bool crlfAsCr);

  asio::io_context& io_;
  EngineConfig config_;
  EngineObserver nullObserver_;
  EngineObserver* observer_;
  Logs logs_;
  Transport* transport_;
  LineHandler* directory_ = nullptr;
  LineHandler* chat_ = nullptr;
  ServicesHooks noServices_;
  ServicesHooks* services_ = &noServices_;
  NetworkHooks noNetwork_;
  NetworkHooks* network_ = &noNetwork_;
  bool shuttingDown_ = false;
  ExtendedSettings extended_;
  SlotsByName roomMembers_;
  // Kept as the slots and rooms change, so replies need no table scans.
  int chatUsers_ = 0;      // chat slots in use
  int staffUsers_ = 0;     // of those, staff
  int namedRooms_ = 0;     // rooms with a name
  // Where the search for a free slot starts: every slot below is in use as a
  // rule, so a connection does not scan the taken ones (see LowestFreeSlot).
  mutable int freeChatFrom_ = 1;
  mutable int freeDirFrom_ = 1;
  std::unordered_map<std::string, int> roomByName_;  // upper-cased name -> room
  // Upper-cased nickname -> the chat slots holding it, ascending.
  SlotsByName slotsByNick_;
  bool TablesMatchLimits() const;
  void RebuildIndexes();
  asio::steady_timer killTimer_;
  asio::steady_timer trimTimer_;
  bool trimPending_ = false;
  asio::steady_timer::time_point lastTrimCause_{};  // the last burst or departure
  asio::steady_timer::time_point trimLatest_{};     // the pending trim waits no longer
  asio::steady_timer::time_point lastTrim_{};
  void ScheduleMemoryTrim();
  void ArmTrimTimer(asio::steady_timer::time_point at);
  void OnTrimTimer();
  int64_t nextExhaustedAlertMs_ = 0;
  int64_t exhaustedHeldBack_ = 0;
  AddressLimits addressLimits_;
  ConnectionIds connectionIds_;
  std::vector<SettingsReloadListener*> reloadListeners_;
  FloodControl chatFlood_;
  FloodControl dirFlood_;
  UnjoinedRooms unjoinedRooms_;
  // Per slot: when the chat connection was taken, when the directory
  // connection last sent something.
  std::vector<int64_t> chatSinceMs_;
  std::vector<int64_t> dirHeardMs_;
  asio::steady_timer guardTimer_;
  bool guardArmed_ = false;
  int64_t guardDueMs_ = 0;
  int64_t nextSweepMs_ = 0;
  Lifetime life_;  // last: ends before the timers cancel their waits
};

}  // namespace tarvelon
