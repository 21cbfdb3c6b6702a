#include "core/server.h"

#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>

#include "core/debug_batch.h"
#include "core/framing.h"
#include "core/network.h"
#include "core/settings.h"
#include "core/text.h"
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

const char* SideName(Side side) { return side == Side::Chat ? "chat" : "directory"; }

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
      guardTimer_(io) {
  if (!transport_) {
    ownNetwork_ = std::make_unique<Network>(io_, mux_, config_);
    transport_ = ownNetwork_.get();
    // With real sockets the trace of a pass is written in one go, before the
    // pass's output leaves (Network calls BeforeWrite first).
    logs_.SetDebugWriter(std::make_unique<BatchedDebugWriter>(io_, logs_.debugFile()));
  }
  mux_.SetSockets(transport_);
  transport_ = &mux_;
}

Server::~Server() = default;

void Server::SetObserver(EngineObserver* observer) {
  observer_ = observer ? observer : &nullObserver_;
  logs_.SetObserver(observer_);
}

void Server::SetServicesHooks(ServicesHooks* hooks) { services_ = hooks ? hooks : &noServices_; }

// --- Settings -------------------------------------------------------------------

void Server::LoadOptions() {
  const std::string& folder = config_.dataFolder;
  std::vector<std::string> settingsAlerts;
  extended_ = LoadExtendedSettings(folder, settingsAlerts);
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

// The allocator keeps the memory that departed clients freed; handing it
// back a moment after they leave lets the process shrink again after a busy
// hour. One trim at most every couple of seconds, and none while nobody leaves.
void Server::ScheduleMemoryTrim() {
  if (trimPending_) return;
  trimPending_ = true;
  trimTimer_.expires_after(std::chrono::seconds(2));
  trimTimer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    trimPending_ = false;
    if (!ec) ::malloc_trim(0);
  }));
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
  observer_->OnStatusText("Server is running.");
  st.StartupTime = FormatNow("%x %X");
  nextSweepMs_ = NowMs() + 1000;
  ArmGuard(nextSweepMs_);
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
  // the tables were made.
  for (int slot = 1; slot < static_cast<int>(st.DirClients.size()); ++slot) ReleaseDirClient(slot);
  const LeaveReason stopped = LeaveReason::Stopped();
  for (int slot = 1; slot < static_cast<int>(st.ChatClients.size()); ++slot) {
    ReleaseChatClient(slot, stopped);
  }
  for (int room = 1; room < static_cast<int>(st.Rooms.size()); ++room) ClearRoom(room);
  observer_->OnStatusText("Service stopped.");
}

void Server::Shutdown() {
  if (shuttingDown_) return;
  shuttingDown_ = true;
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

// --- Send primitives --------------------------------------------------------------------

void Server::SendToDirClient(std::string_view text, int slot) { SendToDirClient(text, slot, text); }

void Server::SendToDirClient(std::string_view text, int slot, std::string_view debugText) {
  LogDebug(debugText);
  if (transport_->IsConnected(Side::Directory, slot)) {
    transport_->Send(Side::Directory, slot, MakeText(std::string(text)));
  }
}

// "(C=slot; kind) " + the text with each CR LF written as a lone CR.
const std::string& Server::OutgoingDebugLine(int slot, std::string_view kind,
                                             std::string_view text) {
  std::string& line = debugScratch_;
  line.clear();
  line += "(C=";
  line += std::to_string(slot);
  line += "; ";
  line += kind;
  line += ") ";
  size_t start = 0;
  while (true) {
    size_t crlf = text.find("\r\n", start);
    if (crlf == std::string_view::npos) {
      line.append(text.substr(start));
      return line;
    }
    line.append(text.substr(start, crlf + 1 - start));
    start = crlf + 2;
  }
}

void Server::SendToChatClient(std::string_view text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, MakeText(std::string(text)));
  LogDebug(OutgoingDebugLine(slot, "outgoing", text));
}

void Server::SendToChatClient(const SharedText& text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, text);
  LogDebug(OutgoingDebugLine(slot, "outgoing", *text));
}

void Server::SendToChatClientOutOfProc(std::string_view text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, MakeText(std::string(text)));
  LogDebug(OutgoingDebugLine(slot, "outgoing-outofproc", text));
}

void Server::SendToChatClientOutOfProc(const SharedText& text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, text);
  LogDebug(OutgoingDebugLine(slot, "outgoing-outofproc", *text));
}

bool Server::IsChatConnected(int slot) const { return transport_->IsConnected(Side::Chat, slot); }
bool Server::IsDirConnected(int slot) const {
  return transport_->IsConnected(Side::Directory, slot);
}

// --- Lookups ------------------------------------------------------------------------------

int Server::FindFreeChatSlot() const {
  const int limit = st.ChatLimit();
  for (int slot = 1; slot <= limit; ++slot) {
    if (!st.ChatClients[slot].InUse) return slot;
  }
  return 0;
}

int Server::FindFreeDirSlot() const {
  const int limit = st.DirLimit();
  for (int slot = 1; slot <= limit; ++slot) {
    if (!st.DirClients[slot].InUse) return slot;
  }
  return 0;
}

int Server::FindRoom(std::string_view name) const {
  if (!name.empty()) {
    auto it = roomByName_.find(ToUpper(name));
    if (it != roomByName_.end() && it->second <= st.RoomLimit() &&
        EqualsNoCase(st.Rooms[it->second].Name, name)) {
      return it->second;
    }
  }
  // Not indexed: a free room for "", or a name written some other way.
  const int limit = st.RoomLimit();
  for (int room = 1; room <= limit; ++room) {
    if (EqualsNoCase(st.Rooms[room].Name, name)) return room;
  }
  return 0;
}

bool Server::RoomExists(std::string_view name) {
  LogDebug("** looking for room '" + std::string(name) + "'");
  if (name.empty()) {
    LogDebug("** room is null");
    return false;
  }
  if (FindRoom(name) != 0) {
    LogDebug("** " + std::string(name) + " found");
    return true;
  }
  return false;
}

int Server::FindFreeRoom() const {
  const int limit = st.RoomLimit();
  for (int room = 1; room <= limit; ++room) {
    if (st.Rooms[room].Name.empty()) return room;
  }
  return 0;
}

int Server::CountRooms() const {
  if (TablesMatchLimits()) return namedRooms_;
  int count = 0;
  const int limit = st.RoomLimit();
  for (int room = 1; room <= limit; ++room) {
    if (!st.Rooms[room].Name.empty()) ++count;
  }
  return count;
}

// The kept counts cover whole tables; while a limit has been changed below
// (or above) the tables in use, the counts come from the slots within it.
bool Server::TablesMatchLimits() const {
  return st.ChatLimit() + 1 == static_cast<int>(st.ChatClients.size()) &&
         st.RoomLimit() + 1 == static_cast<int>(st.Rooms.size());
}

int Server::FindRecipient(std::string_view nick) const {
  if (nick.empty() || nick == "*") return 0;
  return FindChatClient(nick);
}

int Server::FindChatClient(std::string_view nick) const {
  const int limit = st.ChatLimit();
  if (!nick.empty()) {
    auto it = slotsByNick_.find(ToUpper(nick));
    if (it == slotsByNick_.end()) return 0;
    for (int slot : it->second) {
      if (slot <= limit) return slot;
    }
    return 0;
  }
  // An empty nickname is held by every slot that has none (free ones too).
  for (int slot = 1; slot <= limit; ++slot) {
    if (st.ChatClients[slot].NickName.empty()) return slot;
  }
  return 0;
}

void Server::SetChatNick(int slot, std::string_view nick) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  if (!c.NickName.empty()) {
    auto it = slotsByNick_.find(ToUpper(c.NickName));
    if (it != slotsByNick_.end()) {
      std::erase(it->second, slot);
      if (it->second.empty()) slotsByNick_.erase(it);
    }
  }
  c.NickName = std::string(nick);
  if (!c.NickName.empty()) {
    std::vector<int>& slots = slotsByNick_[ToUpper(c.NickName)];
    slots.insert(std::lower_bound(slots.begin(), slots.end(), slot), slot);
  }
}

bool Server::IsNickInRoom(std::string_view nick, std::string_view room) const {
  const int limit = st.ChatLimit();
  for (int slot = 1; slot <= limit; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    if (EqualsNoCase(c.NickName, nick) && EqualsNoCase(c.RoomName, room)) return true;
  }
  return false;
}

std::string Server::UserHost(std::string_view nick) const {
  int slot = FindRecipient(nick);
  if (slot == 0) return "";
  const ClientRecord& c = st.ChatClients[slot];
  return c.NickName + "=+" + c.Ident;
}

int Server::CountChatUsers() {
  int count = chatUsers_;
  if (!TablesMatchLimits()) {
    count = 0;
    const int limit = st.ChatLimit();
    for (int slot = 1; slot <= limit; ++slot) {
      if (st.ChatClients[slot].InUse) ++count;
    }
  }
  if (count > st.PeakUsers) st.PeakUsers = static_cast<int16_t>(count);
  return count;
}

int Server::CountStaff() const {
  if (TablesMatchLimits()) return staffUsers_;
  int count = 0;
  const int limit = st.ChatLimit();
  for (int slot = 1; slot <= limit; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    if (c.InUse && c.IsStaff) ++count;
  }
  return count;
}

std::string Server::GetServerIP() const {
  return st.ServerIP.empty() ? MachineAddress() : st.ServerIP;
}

std::string Server::IRC7Profile(int slot) const {
  return st.ChatClients[slot].IsStaff ? "G" : "RX";
}

std::string Server::IRC8Profile(int slot) const {
  return st.ChatClients[slot].IsStaff ? "G" : "RXB";
}

std::string Server::MachineAddress() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      found = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

namespace {
void ResetClient(ClientRecord& c) {
  c.ClientVers.clear();
  c.Ident.clear();
  c.IPAddress.clear();
  c.NickName.clear();
  c.RoomName.clear();
  c.UEmailID.clear();
  c.UEmailServer.clear();
  c.UFullName.clear();
  c.InUse = c.IsStaff = c.Pinged = c.SentMOTD = false;
  c.IRCVers = 0;
  c.Level = 0;
  c.SockID = 0;
}
}  // namespace

// The start values both servers give a new connection; the connection
// counts for its address from here until its slot is cleared.
void Server::StartConnection(Side side, int slot, const std::string& address,
                             std::vector<int64_t>& sinceMs) {
  ClientRecord& c = side == Side::Chat ? st.ChatClients[slot] : st.DirClients[slot];
  if (c.InUse) addressLimits_.Remove(side, c.IPAddress);
  addressLimits_.Add(side, address);
  if (slot >= static_cast<int>(sinceMs.size())) sinceMs.resize(slot + 1);
  sinceMs[slot] = NowMs();
  c.SockID = static_cast<int16_t>(slot);
  c.InUse = true;
  c.IPAddress = address;
  c.DisablePong = false;
  c.IRCVers = kUnknownDialect;
}

void Server::TakeChatSlot(int slot, const std::string& address) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  if (!c.InUse) {
    ++chatUsers_;
    if (c.IsStaff) ++staffUsers_;
  }
  flood_.Reset(slot);
  StartConnection(Side::Chat, slot, address, chatSinceMs_);
  c.WaitNick = false;
  SetChatRoom(slot, "", 0);
}

void Server::TakeDirSlot(int slot, const std::string& address) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  StartConnection(Side::Directory, slot, address, dirHeardMs_);
}

void Server::SetStaff(int slot, bool staff, int32_t level) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  if (c.InUse && c.IsStaff != staff) staffUsers_ += staff ? 1 : -1;
  c.IsStaff = staff;
  c.Level = level;
}

void Server::ClearChatSlot(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  roomMembers_.Move(slot, c.RoomName, "");
  SetChatNick(slot, "");
  if (c.InUse) {
    --chatUsers_;
    if (c.IsStaff) --staffUsers_;
    addressLimits_.Remove(Side::Chat, c.IPAddress);
    flood_.Reset(slot);
    ScheduleMemoryTrim();
  }
  ResetClient(c);
}

void Server::ClearDirSlot(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  ClientRecord& c = st.DirClients[slot];
  if (c.InUse) {
    addressLimits_.Remove(Side::Directory, c.IPAddress);
    ScheduleMemoryTrim();
  }
  ResetClient(c);
}

void Server::NameRoom(int room, std::string_view name) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  RoomRecord& r = st.Rooms[room];
  if (!r.Name.empty()) {
    auto it = roomByName_.find(ToUpper(r.Name));
    if (it != roomByName_.end() && it->second == room) roomByName_.erase(it);
    --namedRooms_;
  }
  r.Name = std::string(name);
  if (!r.Name.empty()) {
    ++namedRooms_;
    roomByName_.emplace(ToUpper(r.Name), room);  // the lowest room keeps a name
  }
}

void Server::ClearRoom(int room) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  RoomRecord& r = st.Rooms[room];
  if (r.Registered) return;
  LogDebug("** Clearing room ID=" + std::to_string(room));
  NameRoom(room, "");
  r = RoomRecord{};
}

void Server::SendToRoom(std::string_view text, std::string_view roomName, int skipSlot) {
  SharedText shared = MakeText(std::string(text));
  // A copy: the member list must not change under the loop.
  const std::vector<int> members = roomMembers_.Of(roomName);
  for (int slot : members) {
    if (slot == skipSlot) continue;
    const ClientRecord& c = st.ChatClients[slot];
    if (!c.RoomName.empty() && EqualsNoCase(c.RoomName, roomName)) SendToChatClient(shared, slot);
  }
}

void Server::SetChatRoom(int slot, std::string_view roomName, int16_t roomOID) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  roomMembers_.Move(slot, c.RoomName, roomName);
  c.RoomName = std::string(roomName);
  c.RoomOID = roomOID;
}

void Server::LeaveRoomCount(int room) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  RoomRecord& r = st.Rooms[room];
  r.Members = static_cast<int16_t>(r.Members - 1);
  if (r.Members <= 0) ClearRoom(room);
}

// --- Connection routing ------------------------------------------------------------------

void Server::OnConnectionRequest(Side side, PendingConnection& pending) {
  if (side == Side::Chat) {
    RouteChatConnection(pending);
  } else {
    RouteDirConnection(pending);
  }
}

void Server::RouteChatConnection(PendingConnection& pending) {
  const std::string address = pending.PeerAddress();
  const uint16_t port = pending.PeerPort();
  int slot = FindFreeChatSlot();
  if (slot == 0) {
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: 003 Server has reached the maximum number of clients (" +
                   std::to_string(st.Options.MaxChat) + ")\r\n");
    LogAlert("A client could not connect: Server Limit Reached. [Chat Server]");
    return;
  }
  if (!addressLimits_.Allows(Side::Chat, address, extended_.connectionsPerAddress,
                             extended_.limitLoopback)) {
    RefuseOverLimit(Side::Chat, pending);
    return;
  }
  TakeChatSlot(slot, address);
  if (!pending.AcceptInto(slot)) {
    ClearChatSlot(slot);
    LogAlert("Error routing traffic in the chat server!");
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: The server has encountered an internal error.\r\n");
    return;
  }
  LogAlert("Client connecting from " + address + ":" + std::to_string(port) + " [Chat Server]");
}

void Server::RouteDirConnection(PendingConnection& pending) {
  const std::string address = pending.PeerAddress();
  const uint16_t port = pending.PeerPort();
  int slot = FindFreeDirSlot();
  if (slot == 0) {
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: 003 Server has reached the maximum number of clients (" +
                   std::to_string(st.Options.MaxDir) + ")\r\n");
    LogAlert("A client could not connect: Server Limit Reached [Directory Server]");
    return;
  }
  if (!addressLimits_.Allows(Side::Directory, address, extended_.connectionsPerAddress,
                             extended_.limitLoopback)) {
    RefuseOverLimit(Side::Directory, pending);
    return;
  }
  TakeDirSlot(slot, address);
  if (!pending.AcceptInto(slot)) {
    ClearDirSlot(slot);
    LogAlert("Error routing traffic in the directory server!");
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: The server has encountered an internal error.\r\n");
    return;
  }
  LogAlert("Client connecting from " + address + ":" + std::to_string(port) +
           " [Directory Server]");
}

// --- Line framing --------------------------------------------------------------------------

void Server::OnArrival(Side side, int slot, std::string_view text, size_t byteCount) {
  int32_t& counter = side == Side::Chat ? st.ChatBytesRecv : st.DirBytesRecv;
  // The counters wrap instead of overflowing.
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(byteCount));
  if (side == Side::Directory) {
    LogDebug(RedactTraffic(text));
    if (slot >= 1 && slot < static_cast<int>(dirHeardMs_.size())) dirHeardMs_[slot] = NowMs();
  }
  if (text.empty()) return;
  HandleLines(side, slot, text);
}

void Server::HandleLines(Side side, int slot, std::string_view text) {
  auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
  if (slot < 1 || slot >= static_cast<int>(table.size())) return;
  std::vector<std::string> lines = FrameArrival(text);
  for (std::string& line : lines) {
    const LineOutcome outcome =
        side == Side::Chat ? ChatLineArrived(slot, std::move(line))
        : directory_       ? directory_->HandleLine(std::move(line), slot)
                           : LineOutcome::SlotKept;
    // Once a line has released the slot, the rest of the arrival is dropped.
    if (outcome == LineOutcome::SlotReleased) return;
  }
  if (side == Side::Chat && table[slot].InUse && flood_.HasHeld(slot)) {
    // Beyond its budget: the rest waits in the kernel until budget returns.
    transport_->SetReading(Side::Chat, slot, false);
    ArmGuard(NowMs() + GuardIntervalMs());
  }
}

// --- Connection ends -------------------------------------------------------------------------

void Server::ReleaseChatClient(int slot, const LeaveReason& reason) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  const ClientRecord& c = st.ChatClients[slot];
  if (reason.tellServices && reason.servicesFirst) services_->ClientDisconnected(slot);
  if (reason.leaveRoom && !c.RoomName.empty() && c.RoomOID != 0) {
    if (!reason.roomLine.empty()) {
      SendToRoom(reason.roomLine, c.RoomName, reason.roomLineToClient ? 0 : slot);
    }
    LeaveRoomCount(c.RoomOID);
  }
  if (!reason.farewell.empty()) SendToChatClientOutOfProc(reason.farewell, slot);
  transport_->Close(Side::Chat, slot);
  if (reason.tellServices && !reason.servicesFirst) services_->ClientDisconnected(slot);
  ClearChatSlot(slot);
}

void Server::ReleaseDirClient(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  transport_->Close(Side::Directory, slot);
  ClearDirSlot(slot);
}

void Server::ReleaseGoneClient(Side side, int slot, std::string_view reason) {
  if (side == Side::Chat) {
    if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
    ReleaseChatClient(slot, LeaveReason::Gone(st.ChatClients[slot], reason));
  } else {
    ReleaseDirClient(slot);
  }
}

void Server::OnPeerClosed(Side side, int slot) {
  std::string peer = transport_->PeerAddress(side, slot) + ":" +
                     std::to_string(transport_->PeerPort(side, slot));
  LogAlert("Client disconnecting from " + peer);
  ReleaseGoneClient(side, slot, "");
}

void Server::OnSocketError(Side side, int slot, int number, const std::string& description) {
  LogAlert(side == Side::Chat ? "The chat server encountered the following error:"
                              : "The directory server encountered the following error:");
  LogAlert("- Error #" + std::to_string(number) + ": " + description +
           " [ClientID: " + std::to_string(slot) + "]");
  LogAlert(std::string("- Source Control: ") + (side == Side::Chat ? "wsChat" : "wsDirectory"));
  // A peer that vanished, found by the keepalive probes, is "timed out".
  ReleaseGoneClient(side, slot, number == ETIMEDOUT ? std::string("Connection timed out")
                                                    : std::to_string(number) + " " + description);
}

void Server::OnSendQueueExceeded(Side side, int slot) {
  LogAlert(std::string("Client ") + std::to_string(slot) + " of the " + SideName(side) +
           " server was disconnected: SendQ exceeded");
  ReleaseGoneClient(side, slot, "SendQ exceeded");
}

void Server::OnListenerError(Side side, int number, const std::string& description) {
  LogAlert(side == Side::Chat ? "The chat server router encountered the following error:"
                              : "The directory server traffic router encountered the following error:");
  LogAlert("- Error #" + std::to_string(number) + ": " + description + " (" +
           std::to_string(number) + ")");
  LogAlert(std::string("- Source Control: ") +
           (side == Side::Chat ? "wsChatRouter" : "wsDirectoryRouter"));
}

void Server::OnAcceptExhausted(Side side, const std::string& description) {
  long long now = static_cast<long long>(std::time(nullptr));
  if (now == lastExhaustedAlert_) return;  // at most one alert a second
  lastExhaustedAlert_ = now;
  LogAlert(std::string("The ") + SideName(side) +
           " server cannot accept more connections: " + description);
}

}  // namespace tarvelon
