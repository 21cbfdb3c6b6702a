/*
 * Drives a real Engine without sockets, turns text scripts into its callbacks and aborts at the
 * first broken invariant. FuzzTransport takes the network's place and keeps the set of connected
 * slots of each side, which the event code asks before it touches a slot. RunScript cuts the
 * script into lines; RunEvent performs one, calls Drain and then CheckInvariants, which works out
 * from the tables what the indexes and kept counts must answer. ResetEngine starts each input: it
 * puts one long-lived engine back to a fresh state and compares it with an engine that was never
 * driven.
 */
#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/settings.h"
#include "core/text.h"
#include "services/control_messages.h"
#include "services/pipe_lines.h"

namespace tarvelon::fuzz {

// Aborts so that the fuzzer keeps the input as a crash; the flush comes first because abort need
// not write out buffered streams.
void Fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Made on the first call and then the same folder for every engine of the process.
const std::string& ScratchFolder() {
  static const std::string folder = [] {
    // mkdtemp writes the made name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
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

// Fills the data folder, so it has to run before an Engine is built on it. The FuzzEngine
// constructor passes kChatSlots, kDirSlots and kRooms, the table sizes that CheckInvariants
// insists on.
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
  // A private category, so that scripts can reach the refusals meant for clients who are not
  // staff.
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
  // A send to a slot already closed is no error; its bytes are just not counted.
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

bool FuzzPending::AcceptInto(const ConnectionId& id) {
  transport_.Attach(side_, id.slot);
  slot = id.slot;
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
  // A static initializer runs once, so both engines of ResetEngine start from the same files.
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
  // The hooks wrap the engine's Services link, so they are made after the engine, and they are put
  // in place before it starts.
  hooks = std::make_unique<FuzzServicesHooks>(engine->services());
  engine->server().SetServicesHooks(hooks.get());
  engine->server().logs().SetDebugWriter(std::make_unique<DroppedDebug>());
  engine->Start();
  engine->server().StartService();
  Drain();
}

FuzzEngine::~FuzzEngine() {
  // The server is pointed back to the engine's own link first, so that nothing in the teardown
  // calls through the hooks.
  engine->server().SetServicesHooks(&engine->services());
  engine.reset();
}

void FuzzEngine::ResetTo(ServerState state) {
  engine->ResetTo(std::move(state));
  // These values lie outside ServerState, so they are cleared by hand; left alone, an 'A' or 'L'
  // event of one input would carry over into the next.
  hooks->available = hooks->controlConnected = false;
  hooks->toServices = hooks->toPipe = 0;
  rowsLeftByStop.clear();
  Drain();
}

namespace {
// The names an engine's indexes may hold.
std::set<std::string> NamesHeld(const ServerState& st) {
  // A set, since a room's name occurs once for the room and again for each member. Empty names get
  // in too, so the lookup of an empty name is compared as well.
  std::set<std::string> names;
  for (const ClientRecord& c : st.ChatClients) {
    names.insert(c.NickName);
    names.insert(c.RoomName);
  }
  for (const RoomRecord& r : st.Rooms) names.insert(r.Name);
  return names;
}
}  // namespace

// The first call builds both engines and returns the second; each later call resets that one to a
// copy of the untouched engine's state and compares the two. Reusing one engine avoids a start-up
// for every input.
FuzzEngine& ResetEngine() {
  static FuzzEngine fresh;  // never driven
  static FuzzEngine* used = nullptr;
  if (!used) {
    used = new FuzzEngine;  // kept for the life of the process
  } else {
    // Gathered before the reset wipes them: a stale index entry shows only when a name that was in
    // use is asked for.
    std::set<std::string> names = NamesHeld(used->server().st);
    used->ResetTo(fresh.server().st);
    CheckSameAsFresh(*used, fresh, names);
  }
  return *used;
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

  // The tables keep the sizes of the start-up; a limit lowered since then
  // leaves the slots and rooms above it as they were, so every check of the
  // tables covers them whole, and only the lookups stop at the limits.
  const int chatSlots = static_cast<int>(st.ChatClients.size()) - 1;
  const int roomSlots = static_cast<int>(st.Rooms.size()) - 1;
  if (chatSlots != FuzzEngine::kChatSlots ||
      static_cast<int>(st.DirClients.size()) - 1 != FuzzEngine::kDirSlots ||
      roomSlots != FuzzEngine::kRooms) {
    fail("a table changed its size");
  }

  // Slots: in use exactly while connected; a free slot is in no room.
  for (Side side : {Side::Chat, Side::Directory}) {
    const auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
    int limit = static_cast<int>(table.size()) - 1;
    for (int slot = 1; slot <= limit; ++slot) {
      const ClientRecord& c = table[slot];
      bool connected = e.transport.IsConnected(side, slot);
      std::string name = std::string(side == Side::Chat ? "chat" : "directory") + " slot " +
                         std::to_string(slot);
      // Together the first two checks make "in use" and "connected" mean the same for every slot
      // of both sides.
      if (c.InUse && !connected) fail(name + " is in use without a connection");
      if (!c.InUse && connected) fail(name + " is connected but free");
      if (!c.InUse && !c.RoomName.empty()) fail(name + " is free but names a room");
      if (c.InUse && c.SockID != slot) fail(name + " has SockID " + std::to_string(c.SockID));
    }
  }

  // Rooms: Members counts the slots whose RoomOID points to the room.
  std::vector<int> members(st.Rooms.size(), 0);
  for (int slot = 1; slot <= chatSlots; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    if (!c.InUse) continue;
    // Has to come before the uses below, where RoomOID indexes `members` and Rooms.
    if (c.RoomOID < 0 || c.RoomOID > roomSlots) {
      fail("chat slot " + std::to_string(slot) + " has RoomOID " + std::to_string(c.RoomOID));
    }
    if ((c.RoomOID != 0) != !c.RoomName.empty()) {
      fail("chat slot " + std::to_string(slot) + " has RoomName '" + c.RoomName +
           "' with RoomOID " + std::to_string(c.RoomOID));
    }
    // A status belongs to a membership: none outside a room.
    if (c.RoomOID == 0 && c.RoomStatus != MemberStatus::None) {
      fail("chat slot " + std::to_string(slot) + " has a room status outside a room");
    }
    if (c.RoomOID == 0) continue;
    ++members[c.RoomOID];
    if (!EqualsNoCase(st.Rooms[c.RoomOID].Name, c.RoomName)) {
      fail("chat slot " + std::to_string(slot) + " is in '" + c.RoomName + "' but room " +
           std::to_string(c.RoomOID) + " is '" + st.Rooms[c.RoomOID].Name + "'");
    }
  }
  for (int room = 1; room <= roomSlots; ++room) {
    const RoomRecord& r = st.Rooms[room];
    if (r.Name.empty() && r.Members != 0) {
      fail("free room " + std::to_string(room) + " has Members " + std::to_string(r.Members));
    }
    // With slots 1 and 3 pointing to room 2, members[2] is 2, and a Members of 3 fails.
    if (r.Members != members[room]) {
      fail("room " + std::to_string(room) + " '" + r.Name + "' has Members " +
           std::to_string(r.Members) + " but " + std::to_string(members[room]) +
           " slots point to it");
    }
  }

  // The member index agrees with the plain scan, for every name in use.
  std::map<std::string, std::vector<int>> scan;
  for (int slot = 1; slot <= chatSlots; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    // Free slots need no test, as the check above found them without a room name. Slots are added
    // in ascending order and the vectors are compared whole, so the index has to return them in
    // that order too.
    if (!c.RoomName.empty()) scan[ToUpper(c.RoomName)].push_back(slot);
  }
  for (const auto& [upper, slots] : scan) {
    if (s.RoomMemberSlots(upper) != slots) fail("the member index of '" + upper + "' is wrong");
  }
  // Asks again with the name as the room spells it, so the index must ignore case, and covers
  // rooms without members, whose list must be empty.
  for (int room = 1; room <= roomSlots; ++room) {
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
  for (int slot = 1; slot <= chatSlots; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    // Only slots within the current limit count: with slots 1 to 3 in use and a limit of 2, users
    // is 2.
    users += c.InUse && slot <= st.ChatLimit();
    staff += c.InUse && c.IsStaff && slot <= st.ChatLimit();
    int first = 0;
    // The expected answer is the lowest slot within the limit whose nickname matches without
    // regard to case, or 0. Slots above the limit are asked about too, and their name must lead to
    // a slot within it or to 0.
    for (int i = 1; i <= st.ChatLimit() && !first; ++i) {
      if (EqualsNoCase(st.ChatClients[i].NickName, c.NickName)) first = i;
    }
    if (s.FindChatClient(c.NickName) != first) fail("the nickname index of '" + c.NickName + "'");
  }
  for (int room = 1; room <= roomSlots; ++room) {
    const std::string& name = st.Rooms[room].Name;
    rooms += !name.empty() && room <= st.RoomLimit();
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
    if (slot < 1 || slot > chatSlots) fail("a row for chat slot " + std::to_string(slot));
    // Rows noted at a '!' event are excused, because the stop may free their slots and leave the
    // rows.
    if (!st.ChatClients[slot].InUse && e.rowsLeftByStop.count(slot) == 0) {
      fail("the connected-clients list shows free chat slot " + std::to_string(slot));
    }
  }
}

// Equal tables are not enough: counts, name indexes, open connections and list rows are kept apart
// from them, so each is compared or asked for by itself.
void CheckSameAsFresh(FuzzEngine& reset, FuzzEngine& fresh, const std::set<std::string>& names) {
  CheckInvariants(reset, "reset");
  Server& s = reset.server();
  Server& f = fresh.server();
  auto fail = [](const std::string& what) { Fail("after a reset, " + what); };
  const ServerState& a = s.st;
  const ServerState& b = f.st;
  if (a.ChatClients != b.ChatClients || a.DirClients != b.DirClients) fail("a slot differs");
  if (a.Rooms != b.Rooms) fail("a room differs");
  if (a.Categories != b.Categories) fail("a category differs");
  if (a.Options != b.Options) fail("the settings differ");
  if (a.PeakUsers != b.PeakUsers || a.ServerIP != b.ServerIP ||
      a.IntranetMode != b.IntranetMode || a.ServiceRunning != b.ServiceRunning ||
      a.ChatBytesRecv != b.ChatBytesRecv || a.DirBytesRecv != b.DirBytesRecv) {
    fail("a server value differs");
  }
  if (s.CountChatUsers() != f.CountChatUsers() || s.CountStaff() != f.CountStaff() ||
      s.CountRooms() != f.CountRooms()) {
    fail("a kept count differs");
  }
  for (const std::string& name : names) {
    if (s.FindChatClient(name) != f.FindChatClient(name)) fail("the nickname '" + name + "' is found");
    if (s.FindRoom(name) != f.FindRoom(name)) fail("the room '" + name + "' is found");
    if (s.RoomMemberSlots(name) != f.RoomMemberSlots(name)) {
      fail("the room '" + name + "' has members");
    }
  }
  for (Side side : {Side::Chat, Side::Directory}) {
    if (!reset.transport.Connected(side).empty()) fail("a connection is still open");
  }
  if (!reset.engine->services().ClientRows().empty()) fail("the connected-clients list has rows");
}

// --- Events ---------------------------------------------------------------------------

namespace {


// Events are cut at line feeds, so a break inside an arrival has to be written as byte 1; in this
// way one event can deliver several lines.
std::string WithLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\x01') ch = '\n';
  }
  return out;
}

// One digit only: "c2 x" is slot 2, "c12 x" is slot 1, and "c x" falls back to 1. A 0 passes, but
// no connection has slot 0, so the event then does nothing.
int SlotOf(std::string_view event) {
  if (event.size() < 2 || event[1] < '0' || event[1] > '9') return 1;
  return event[1] - '0';
}

std::string_view TextOf(std::string_view event) {
  size_t space = event.find(' ');
  return space == std::string_view::npos ? std::string_view() : event.substr(space + 1);
}

// The operator's switches, as the settings dialog stores them while the
// server runs.
void ToggleSwitch(ServerOptions& o, char which) {
  switch (which) {
    case '5': o.EnableIRC5 = !o.EnableIRC5; break;
    case '7': o.EnableIRC7 = !o.EnableIRC7; break;
    case '8': o.EnableIRC8 = !o.EnableIRC8; break;
    case 'X': o.EnableIRCX = !o.EnableIRCX; break;
    case 'G': o.EmulateGateKeeper = !o.EmulateGateKeeper; break;
    case 'N': o.EmulateNTLM = !o.EmulateNTLM; break;
    default: break;
  }
}

// A limit lowered to 1..9 (never raised: the tables keep their sizes until the
// restart that a new limit asks for, and only the slots and rooms below the
// limit are looked at).
void LowerLimit(ServerOptions& o, std::string_view event) {
  // "Mr2" can lower MaxRooms to 2; "Mr12" reads only the 1.
  if (event.size() < 3 || event[2] < '1' || event[2] > '9') return;
  int16_t value = static_cast<int16_t>(event[2] - '0');
  int16_t* limit = event[1] == 'c' ? &o.MaxChat
                   : event[1] == 'd' ? &o.MaxDir
                   : event[1] == 'r' ? &o.MaxRooms
                                     : nullptr;
  if (limit && value < *limit) *limit = value;
}

void Arrive(FuzzEngine& e, Side side, int slot, std::string_view text) {
  // A closed connection delivers nothing, so text for such a slot is dropped instead of given to
  // the engine.
  if (!e.transport.IsConnected(side, slot)) return;
  std::string arrival = WithLineBreaks(text) + "\r\n";
  e.server().OnArrival(side, slot, arrival, arrival.size());
}

}  // namespace

// Carries out one event, drains the engine and then checks everything. An empty or unknown event
// returns early, without the check, as it changed nothing.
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
      // No line end is added here as it is for 'S', so a pipe read may stop in mid-line.
      for (std::string& line : SplitPipeRead(WithLineBreaks(TextOf(event)))) {
        e.engine->services().HandlePipeLine(std::move(line));
      }
      break;
    case 'A':
      // Both flags get the same value here, while 'L' turns only the second; they can differ until
      // the next 'A'.
      e.hooks->available = !e.hooks->available;
      e.hooks->controlConnected = e.hooks->available;
      break;
    case 'L': e.hooks->controlConnected = !e.hooks->controlConnected; break;
    case 'O': ToggleSwitch(s.st.Options, event.size() > 1 ? event[1] : '\0'); break;
    case 'M': LowerLimit(s.st.Options, event); break;
    case '!':
      // Noted before the stop, while the slots are still in use, so that CheckInvariants accepts
      // these rows afterwards.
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
  // Blank and unknown lines count towards maxEvents as well, so the number of passes is bounded
  // for every input.
  while (!script.empty() && events < maxEvents) {
    size_t end = script.find('\n');
    std::string_view event = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (!event.empty() && event.back() == '\r') event.remove_suffix(1);
    RunEvent(e, event);
    ++events;
  }
}

// Connects four chat clients, three of which join a room, and two directory clients. In the first
// CREATE the modes "tnl" end in l, so word 5, the 50, is the user limit and the owner key is word
// 6.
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

// The script runs on the first call only; its result is saved and later calls put it back. The
// connections and the list rows are not part of ServerState, so they are saved beside it.
FuzzEngine& PopulatedEngine() {
  struct Populated {
    ServerState state;
    std::set<int> chat, dir;
    std::map<int, ClientRow> rows;
  };
  static std::unique_ptr<Populated> saved;
  FuzzEngine& e = ResetEngine();
  ServicesLink& link = e.engine->services();
  if (!saved) {
    Populate(e);
    saved.reset(new Populated{e.server().st, e.transport.Connected(Side::Chat),
                              e.transport.Connected(Side::Directory), link.ClientRows()});
    return e;
  }
  // The tables go back first, since ClientConnected is given just a slot number. The hooks' two
  // counters are cleared last, because announcing the clients may raise them.
  e.engine->ResetTo(saved->state);
  e.transport.Restore(saved->chat, saved->dir);
  for (const auto& row : saved->rows) link.ClientConnected(row.first);
  e.Drain();
  e.hooks->toServices = e.hooks->toPipe = 0;
  const auto& rows = link.ClientRows();
  // The sizes are compared first: std::equal takes only the start of the second range and would
  // read past its end if that were shorter.
  bool sameRows = rows.size() == saved->rows.size() &&
                  std::equal(rows.begin(), rows.end(), saved->rows.begin(),
                             [](const auto& a, const auto& b) {
                               return a.first == b.first && a.second.cells == b.second.cells;
                             });
  if (!sameRows) Fail("the populated connected-clients list did not come back");
  CheckInvariants(e, "the populated state put back");
  return e;
}

}  // namespace tarvelon::fuzz
