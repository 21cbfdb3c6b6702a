#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/settings.h"
#include "core/text.h"
#include "services/control_messages.h"
#include "services/pipe_lines.h"

namespace tarvelon::fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/dev/shm/tarvelon-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) Fail("no scratch folder");
    std::string path = made;
    // The logs are written for real but go nowhere.
    for (const char* log : {"/alerts.log", "/debug.log"}) {
      if (::symlink("/dev/null", (path + log).c_str()) != 0) Fail("no log link");
    }
    return path;
  }();
  return folder;
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(ScratchFolder() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteSmallSettings(int16_t maxChat, int16_t maxDir, int16_t maxRooms) {
  ServerOptions options = DefaultOptions();
  options.ShortDir = "dir.fuzz";
  options.ShortChat = "chat.fuzz";
  options.MaxChat = maxChat;
  options.MaxDir = maxDir;
  options.MaxRooms = maxRooms;
  WriteFile("options.dat", EncodeOptions(options));
  std::vector<CategoryRecord> categories(kCategoryCapacity + 1);
  categories[1] = {"GN", "General", true};
  categories[2] = {"CP", "Computers", true};
  categories[3] = {"ST", "Staff room", false};
  WriteFile("categories.dat", EncodeCategories(categories));
  WriteFile("server.dat", EncodePeakUsers(0));
}

// --- FuzzTransport ----------------------------------------------------------------

void FuzzTransport::CheckSlot(Side side, int slot, const char* what) const {
  int limit = side == Side::Chat ? chatLimit_ : dirLimit_;
  if (slot < 1 || slot > limit) {
    Fail(std::string(what) + " on " + (side == Side::Chat ? "chat" : "directory") + " slot " +
         std::to_string(slot) + " outside 1.." + std::to_string(limit));
  }
}

void FuzzTransport::Send(Side side, int slot, SharedText text) {
  CheckSlot(side, slot, "Send");
  if (!text) Fail("Send without text");
  if (IsConnected(side, slot)) bytesSent_ += text->size();
}

void FuzzTransport::Close(Side side, int slot) {
  CheckSlot(side, slot, "Close");
  (side == Side::Chat ? chat_ : dir_).erase(slot);
}

bool FuzzTransport::IsConnected(Side side, int slot) const {
  // Asking about slot 0 ("none") is allowed and answers false.
  const std::set<int>& set = Connected(side);
  return set.count(slot) > 0;
}

void FuzzTransport::Attach(Side side, int slot) {
  CheckSlot(side, slot, "Accept");
  auto& set = side == Side::Chat ? chat_ : dir_;
  if (!set.insert(slot).second) Fail("a connected slot was given to a second connection");
}

bool FuzzPending::AcceptInto(int chosen) {
  transport_.Attach(side_, chosen);
  slot = chosen;
  return true;
}

// --- FuzzEngine ---------------------------------------------------------------------

namespace {
class DroppedDebug : public DebugWriter {
 public:
  void Write(std::string_view) override {}
};
}  // namespace

FuzzEngine::FuzzEngine() {
  static const bool written = [] {
    WriteSmallSettings(kChatSlots, kDirSlots, kRooms);
    return true;
  }();
  (void)written;
  EngineConfig config;
  config.dataFolder = ScratchFolder();
  config.directoryPort = config.chatPort = config.servicesPort = config.pipePort = 0;
  config.startServicesProgram = false;
  config.reverseLookup = false;
  config.ipLookup = false;
  engine = std::make_unique<Engine>(io, config, nullptr, &transport);
  hooks = std::make_unique<FuzzServicesHooks>(engine->services());
  engine->server().SetServicesHooks(hooks.get());
  engine->server().logs().SetDebugWriter(std::make_unique<DroppedDebug>());
  engine->Start();
  engine->server().StartService();
  Drain();
}

FuzzEngine::~FuzzEngine() {
  engine->server().SetServicesHooks(&engine->services());
  engine.reset();
}

int FuzzEngine::Connect(Side side) {
  FuzzPending pending(transport, side);
  server().OnConnectionRequest(side, pending);
  return pending.slot;
}

// --- Invariants -----------------------------------------------------------------------

void CheckInvariants(FuzzEngine& e, std::string_view after) {
  Server& s = e.server();
  const ServerState& st = s.st;
  auto fail = [&](const std::string& what) { Fail(what + " (after: " + std::string(after) + ")"); };

  if (st.ChatLimit() != FuzzEngine::kChatSlots || st.DirLimit() != FuzzEngine::kDirSlots ||
      st.RoomLimit() != FuzzEngine::kRooms) {
    fail("the table limits changed");
  }

  // Slots: in use exactly while connected; a free slot is in no room.
  for (Side side : {Side::Chat, Side::Directory}) {
    const auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
    int limit = side == Side::Chat ? st.ChatLimit() : st.DirLimit();
    for (int slot = 1; slot <= limit; ++slot) {
      const ClientRecord& c = table[slot];
      bool connected = e.transport.IsConnected(side, slot);
      std::string name = std::string(side == Side::Chat ? "chat" : "directory") + " slot " +
                         std::to_string(slot);
      if (c.InUse && !connected) fail(name + " is in use without a connection");
      if (!c.InUse && connected) fail(name + " is connected but free");
      if (!c.InUse && !c.RoomName.empty()) fail(name + " is free but names a room");
      if (c.InUse && c.SockID != slot) fail(name + " has SockID " + std::to_string(c.SockID));
    }
  }

  // Rooms: Members counts the slots whose RoomOID points to the room.
  std::vector<int> members(st.Rooms.size(), 0);
  for (int slot = 1; slot <= st.ChatLimit(); ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    if (!c.InUse) continue;
    if (c.RoomOID < 0 || c.RoomOID > st.RoomLimit()) {
      fail("chat slot " + std::to_string(slot) + " has RoomOID " + std::to_string(c.RoomOID));
    }
    if ((c.RoomOID != 0) != !c.RoomName.empty()) {
      fail("chat slot " + std::to_string(slot) + " has RoomName '" + c.RoomName +
           "' with RoomOID " + std::to_string(c.RoomOID));
    }
    if (c.RoomOID == 0) continue;
    ++members[c.RoomOID];
    if (!EqualsNoCase(st.Rooms[c.RoomOID].Name, c.RoomName)) {
      fail("chat slot " + std::to_string(slot) + " is in '" + c.RoomName + "' but room " +
           std::to_string(c.RoomOID) + " is '" + st.Rooms[c.RoomOID].Name + "'");
    }
  }
  for (int room = 1; room <= st.RoomLimit(); ++room) {
    const RoomRecord& r = st.Rooms[room];
    if (r.Name.empty() && r.Members != 0) {
      fail("free room " + std::to_string(room) + " has Members " + std::to_string(r.Members));
    }
    if (r.Members != members[room]) {
      fail("room " + std::to_string(room) + " '" + r.Name + "' has Members " +
           std::to_string(r.Members) + " but " + std::to_string(members[room]) +
           " slots point to it");
    }
  }

  // The member index agrees with the plain scan, for every name in use.
  std::map<std::string, std::vector<int>> scan;
  for (int slot = 1; slot <= st.ChatLimit(); ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    if (!c.RoomName.empty()) scan[ToUpper(c.RoomName)].push_back(slot);
  }
  for (const auto& [upper, slots] : scan) {
    if (s.RoomMemberSlots(upper) != slots) fail("the member index of '" + upper + "' is wrong");
  }
  for (int room = 1; room <= st.RoomLimit(); ++room) {
    const std::string& name = st.Rooms[room].Name;
    if (name.empty()) continue;
    auto it = scan.find(ToUpper(name));
    const std::vector<int> none;
    if (s.RoomMemberSlots(name) != (it == scan.end() ? none : it->second)) {
      fail("the member index of room '" + name + "' is wrong");
    }
  }

  // The nickname and room-name indexes and the kept counts answer as the
  // plain scans do.
  int users = 0, staff = 0, rooms = 0;
  for (int slot = 1; slot <= st.ChatLimit(); ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    users += c.InUse;
    staff += c.InUse && c.IsStaff;
    int first = 0;
    for (int i = 1; i <= st.ChatLimit() && !first; ++i) {
      if (EqualsNoCase(st.ChatClients[i].NickName, c.NickName)) first = i;
    }
    if (s.FindChatClient(c.NickName) != first) fail("the nickname index of '" + c.NickName + "'");
  }
  for (int room = 1; room <= st.RoomLimit(); ++room) {
    const std::string& name = st.Rooms[room].Name;
    rooms += !name.empty();
    int first = 0;
    for (int i = 1; i <= st.RoomLimit() && !first; ++i) {
      if (EqualsNoCase(st.Rooms[i].Name, name)) first = i;
    }
    if (s.FindRoom(name) != first) fail("the room-name index of '" + name + "'");
  }
  if (s.CountChatUsers() != users || s.CountStaff() != staff || s.CountRooms() != rooms) {
    fail("a kept count differs from the tables");
  }

  // The connected-clients list holds only slots in use.
  for (const auto& [slot, row] : e.engine->services().ClientRows()) {
    if (slot < 1 || slot > st.ChatLimit()) fail("a row for chat slot " + std::to_string(slot));
    if (!st.ChatClients[slot].InUse && e.rowsLeftByStop.count(slot) == 0) {
      fail("the connected-clients list shows free chat slot " + std::to_string(slot));
    }
  }
}

// --- Events ---------------------------------------------------------------------------

namespace {


std::string WithLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\x01') ch = '\n';
  }
  return out;
}

int SlotOf(std::string_view event) {
  if (event.size() < 2 || event[1] < '0' || event[1] > '9') return 1;
  return event[1] - '0';
}

std::string_view TextOf(std::string_view event) {
  size_t space = event.find(' ');
  return space == std::string_view::npos ? std::string_view() : event.substr(space + 1);
}

void Arrive(FuzzEngine& e, Side side, int slot, std::string_view text) {
  if (!e.transport.IsConnected(side, slot)) return;
  std::string arrival = WithLineBreaks(text) + "\r\n";
  e.server().OnArrival(side, slot, arrival, arrival.size());
}

}  // namespace

void RunEvent(FuzzEngine& e, std::string_view event) {
  if (event.empty()) return;
  Server& s = e.server();
  int slot = SlotOf(event);
  switch (event[0]) {
    case 'C': e.Connect(Side::Chat); break;
    case 'D': e.Connect(Side::Directory); break;
    case 'c': Arrive(e, Side::Chat, slot, TextOf(event)); break;
    case 'd': Arrive(e, Side::Directory, slot, TextOf(event)); break;
    case 'x':
      if (e.transport.IsConnected(Side::Chat, slot)) s.OnPeerClosed(Side::Chat, slot);
      break;
    case 'X':
      if (e.transport.IsConnected(Side::Directory, slot)) s.OnPeerClosed(Side::Directory, slot);
      break;
    case 'e':
      if (e.transport.IsConnected(Side::Chat, slot)) {
        s.OnSocketError(Side::Chat, slot, 10054, "Connection reset by peer");
      }
      break;
    case 'E':
      if (e.transport.IsConnected(Side::Directory, slot)) {
        s.OnSocketError(Side::Directory, slot, 10054, "Connection reset by peer");
      }
      break;
    case 'q':
      if (e.transport.IsConnected(Side::Chat, slot)) s.OnSendQueueExceeded(Side::Chat, slot);
      break;
    case 'S':
      for (const std::string& message : SplitControlRead(WithLineBreaks(TextOf(event)) +
                                                                   "\r\n")) {
        e.engine->services().HandleServicesMessage(message);
      }
      break;
    case 'P':
      for (std::string& line : SplitPipeRead(WithLineBreaks(TextOf(event)))) {
        e.engine->services().HandlePipeLine(std::move(line));
      }
      break;
    case 'A':
      e.hooks->available = !e.hooks->available;
      e.hooks->controlConnected = e.hooks->available;
      break;
    case 'L': e.hooks->controlConnected = !e.hooks->controlConnected; break;
    case '!':
      for (const auto& row : e.engine->services().ClientRows()) e.rowsLeftByStop.insert(row.first);
      s.StopService();
      s.StartService();
      break;
    default: return;
  }
  e.Drain();
  CheckInvariants(e, event);
}


void RunScript(FuzzEngine& e, std::string_view script, int maxEvents) {
  int events = 0;
  while (!script.empty() && events < maxEvents) {
    size_t end = script.find('\n');
    std::string_view event = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (!event.empty() && event.back() == '\r') event.remove_suffix(1);
    RunEvent(e, event);
    ++events;
  }
}

const char* const kPopulatedScript =
    "D\n"
    "d1 IRCVERS IRC8 MSN-OCX!9.02.0310.2401\n"
    "d1 NICK host\n"
    "d1 CREATE GN %#Lobby Topic tnl 50 ownerkey hostkey x\n"
    "d1 CREATE #chat gn sekrit\n"
    "C\nc1 NICK alice\nc1 USER alice host server :Alice\nc1 PONG :1\nc1 JOIN %#Lobby\n"
    "C\nc2 IRCVERS IRC8 MSN-OCX!9.02.0310.2401\nc2 AUTH GateKeeper I :GKSSP\n"
    "c2 AUTH GateKeeper S :GKSSP\nc2 NICK Bob\nc2 JOIN %#Lobby\n"
    "C\nc3 IRCVERS IRC5 MSN-OCX!9.02.0310.2401\nc3 NICK carol\nc3 JOIN #chat\n"
    "C\nc4 NICK dave\nc4 USER dave host server :Dave\n"
    "D\nd2 NICK eve\n";

void Populate(FuzzEngine& e) { RunScript(e, kPopulatedScript, 1000); }

}  // namespace tarvelon::fuzz
