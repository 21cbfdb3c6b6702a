// The lookups and the changes of slots, nicknames and rooms, with the
// indexes and kept counts that follow every change.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

// --- Lookups ------------------------------------------------------------------------------

namespace {

// The lowest free slot up to `limit`. Every slot below `from` is taken as a
// rule (the slots are filled from the bottom and each release lowers it), so
// the search starts there; from the bottom again when that finds none.
int LowestFreeSlot(const SlotTable<ClientRecord>& table, int limit, int& from) {
  // The inner max keeps the clamp's range valid when `limit` is 0; the loops then find nothing and
  // the result is 0.
  const int start = std::clamp(from, 1, std::max(1, limit));
  for (int slot = start; slot <= limit; ++slot) {
    // The hint keeps the slot found and not the one after it: finding a slot does not take it, so
    // asking again before it is taken gives the same slot.
    if (!table[slot].InUse) return from = slot;
  }
  // With `from` at 5 and every slot from 5 up to the limit taken, this pass looks at 1 to 4.
  for (int slot = 1; slot < start; ++slot) {
    if (!table[slot].InUse) return from = slot;
  }
  return 0;
}

}  // namespace

// Gives 0 when every slot within the limit is taken. The call moves freeChatFrom_ although the
// method is const; ClearChatSlot lowers it again.
int Server::FindFreeChatSlot() const {
  return LowestFreeSlot(st.ChatClients, st.ChatLimit(), freeChatFrom_);
}

int Server::FindFreeDirSlot() const {
  return LowestFreeSlot(st.DirClients, st.DirLimit(), freeDirFrom_);
}

int Server::FindRoom(std::string_view name) const {
  if (!name.empty()) {
    auto it = roomByName_.find(ToUpper(name));
    // An index entry counts only while its room is within the limit and still bears the name;
    // otherwise the scan below decides.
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
  // The empty name must be turned away here, since FindRoom("") would give a free room and report
  // it as found.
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
  // Slots and rooms count from 1 and entry 0 is unused, so a limit of 255 goes with a table of
  // 256.
  return st.ChatLimit() + 1 == static_cast<int>(st.ChatClients.size()) &&
         st.RoomLimit() + 1 == static_cast<int>(st.Rooms.size());
}

// A slot whose nickname is not accepted, such as one showing the placeholder, gives 0 here
// although FindChatClient finds it.
int Server::FindRecipient(std::string_view nick) const {
  const int slot = FindChatClient(nick);
  return slot != 0 && st.ChatClients[slot].NickAccepted ? slot : 0;
}

int Server::FindChatClient(std::string_view nick) const {
  const int limit = st.ChatLimit();
  if (!nick.empty()) {
    // The list ascends, so the first slot within the limit is also the lowest holder.
    for (int slot : slotsByNick_.Of(nick)) {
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

// Sets a chat slot's nickname and keeps slotsByNick_ in step with it. NickName must not be written
// elsewhere without moving the index entry too, or lookups would miss the slot.
void Server::SetChatNick(int slot, std::string_view nick) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  // A change of case alone, such as "bob" to "BOB", keeps the nickname held on the network;
  // another name, or none, releases the old one.
  if (c.NickAccepted && ToUpper(c.NickName) != ToUpper(nick)) {
    network_->ReleaseNick(ConnectionIdOf(Side::Chat, slot), c.NickName);
  }
  // The old name tells the index where the slot is filed, so this comes before NickName is
  // overwritten.
  slotsByNick_.Move(slot, c.NickName, nick);
  c.NickName = std::string(nick);
  c.NickAccepted = !nick.empty();
}

// SetChatNick marks a non-empty name as accepted, so the flag is taken back afterwards. The slot
// is then filed under the placeholder, but FindRecipient does not deliver to it.
void Server::ShowNicklessPlaceholder(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  SetChatNick(slot, kNicklessPlaceholder);
  st.ChatClients[slot].NickAccepted = false;
}

// Compares both names of each slot without looking at InUse, so two empty names match a cleared
// slot.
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

// Besides counting, this raises PeakUsers when the count passes it, which is why the method is not
// const.
int Server::CountChatUsers() {
  int count = chatUsers_;
  if (!TablesMatchLimits()) {
    count = 0;
    const int limit = st.ChatLimit();
    for (int slot = 1; slot <= limit; ++slot) {
      // The const view matters: indexing a table that can be written makes the chunk of each slot
      // reached, so the scan would allocate memory for the whole range.
      if (std::as_const(st.ChatClients)[slot].InUse) ++count;
    }
  }
  // server.dat holds an Int16: a peak above 32767 is kept as 32767.
  const int peak = std::min(count, int{INT16_MAX});
  if (peak > st.PeakUsers) st.PeakUsers = static_cast<int16_t>(peak);
  return count;
}

int Server::CountStaff() const {
  if (TablesMatchLimits()) return staffUsers_;
  int count = 0;
  const int limit = st.ChatLimit();
  for (int slot = 1; slot <= limit; ++slot) {
    const ClientRecord& c = st.ChatClients[slot];
    // The same condition that staffUsers_ follows: a staff flag on a free slot does not count.
    if (c.InUse && c.IsStaff) ++count;
  }
  return count;
}

// An address set in ServerIP wins; the network interfaces are asked only when it is empty.
std::string Server::GetServerIP() const {
  return st.ServerIP.empty() ? MachineAddress() : st.ServerIP;
}

// The slot is not checked here, so the caller must pass one within the table.
std::string Server::IRC7Profile(int slot) const {
  return st.ChatClients[slot].IsStaff ? "G" : "RX";
}

std::string Server::IRC8Profile(int slot) const {
  return st.ChatClients[slot].IsStaff ? "G" : "RXB";
}

// Takes the first IPv4 address of an interface that is up and not loopback, in the order the
// system lists them. The loopback address is the answer when the list cannot be had or holds no
// such entry.
std::string Server::MachineAddress() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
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
// Empties the record but touches no index or count, so callers must first unfile its names and
// lower the counts that read its fields. DisablePong, WaitNick and RoomOID stay as they are;
// taking a chat slot sets them again.
void ResetClient(ClientRecord& c) {
  c.ClientVers.clear();
  c.Ident.clear();
  c.IPAddress.clear();
  c.NickName.clear();
  c.RoomName.clear();
  c.UEmailID.clear();
  c.UEmailServer.clear();
  c.UFullName.clear();
  c.AwayText.clear();
  c.SignOnTime = c.LastMessageTime = 0;
  c.RoomStatus = MemberStatus::None;
  c.NickAccepted = c.Registered = false;
  c.InUse = c.IsStaff = c.Pinged = c.SentMOTD = c.AnnouncedIrcx = false;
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
  // A slot taken over while still in use gives up its former address first, while IPAddress still
  // holds it; otherwise that address would stay counted.
  if (c.InUse) addressLimits_.Remove(side, c.IPAddress);
  addressLimits_.Add(side, address);
  // The list of times grows to reach the slot: slot 10 needs 11 entries.
  if (slot >= static_cast<int>(sinceMs.size())) sinceMs.resize(slot + 1);
  sinceMs[slot] = NowMs();
  connectionIds_.Take(side, slot);
  c.SockID = slot;
  c.InUse = true;
  c.IPAddress = address;
  c.DisablePong = false;
  c.IRCVers = kUnknownDialect;
}

void Server::TakeChatSlot(int slot, const std::string& address) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  // Asked before StartConnection sets InUse; afterwards each slot would look taken already and new
  // users would not be counted. A staff flag set while the slot was free starts to count here.
  if (!c.InUse) {
    ++chatUsers_;
    if (c.IsStaff) ++staffUsers_;
  }
  chatFlood_.Reset(slot);
  StartConnection(Side::Chat, slot, address, chatSinceMs_);
  c.WaitNick = false;
  // Goes through SetChatRoom so that a room name left in the record is also removed from the
  // member lists.
  SetChatRoom(slot, "", 0);
}

void Server::TakeDirSlot(int slot, const std::string& address) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  dirFlood_.Reset(slot);
  StartConnection(Side::Directory, slot, address, dirHeardMs_);
}

void Server::SetStaff(int slot, bool staff, int32_t level) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  // Only a real change on a slot in use moves the count, so setting the same value twice adds one
  // at most.
  if (c.InUse && c.IsStaff != staff) staffUsers_ += staff ? 1 : -1;
  c.IsStaff = staff;
  c.Level = level;
}

// Undoes TakeChatSlot, and the order matters. The indexes are left first because they need the old
// room and nickname, and SetChatNick may need the connection id, so the id is cleared after it.
// ResetClient comes last, since the steps before it read InUse, IsStaff and IPAddress.
void Server::ClearChatSlot(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  roomMembers_.Move(slot, c.RoomName, "");
  SetChatNick(slot, "");
  connectionIds_.Clear(Side::Chat, slot);
  // Clearing a free slot skips the counts, so a second call cannot lower them twice.
  if (c.InUse) {
    --chatUsers_;
    if (c.IsStaff) --staffUsers_;
    addressLimits_.Remove(Side::Chat, c.IPAddress);
    chatFlood_.Reset(slot);
    ScheduleMemoryTrim();
    // The hint drops to the freed slot when that is lower: with the hint at 9, freeing 4 makes it
    // 4, while freeing 12 leaves it at 9.
    freeChatFrom_ = std::min(freeChatFrom_, slot);
  }
  ResetClient(c);
}

// Works as ClearChatSlot does, without the name indexes and user counts, which cover chat slots.
void Server::ClearDirSlot(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  ClientRecord& c = st.DirClients[slot];
  connectionIds_.Clear(Side::Directory, slot);
  if (c.InUse) {
    addressLimits_.Remove(Side::Directory, c.IPAddress);
    dirFlood_.Reset(slot);
    ScheduleMemoryTrim();
    freeDirFrom_ = std::min(freeDirFrom_, slot);
  }
  ResetClient(c);
}

// Every change of a room's name has to pass through here, as it keeps roomByName_ and namedRooms_
// in step. Renaming a named room lowers the count and raises it again; an empty name just lowers
// it.
void Server::NameRoom(int room, std::string_view name) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  RoomRecord& r = st.Rooms[room];
  if (!r.Name.empty()) {
    auto it = roomByName_.find(ToUpper(r.Name));
    // Another room may hold the index entry for the same name, and that entry must survive.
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
  unjoinedRooms_.Remove(room);
  // A registered room keeps its name and record when its last member leaves; it has only been
  // taken off unjoinedRooms_.
  if (r.Registered) return;
  LogDebug("** Clearing room ID=" + std::to_string(room));
  // Unfiles the room while the record still has its name; the reset that follows would lose the
  // key.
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
    // The copied list can be out of date by the time a slot's turn comes, so a client that has
    // since left or changed rooms is passed over.
    if (!c.RoomName.empty() && EqualsNoCase(c.RoomName, roomName)) SendToChatClient(shared, slot);
  }
}

void Server::SetChatRoom(int slot, std::string_view roomName, int16_t roomOID) {
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  ClientRecord& c = st.ChatClients[slot];
  // Needs the old room name, so it runs before RoomName is overwritten; an empty new name takes
  // the slot out of the member lists.
  roomMembers_.Move(slot, c.RoomName, roomName);
  c.RoomName = std::string(roomName);
  c.RoomOID = roomOID;
  c.RoomStatus = MemberStatus::None;  // a status belongs to one membership
}

void Server::LeaveRoomCount(int room) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  RoomRecord& r = st.Rooms[room];
  --r.Members;
  // The last member to leave clears the room, unless ClearRoom finds it registered.
  if (r.Members <= 0) ClearRoom(room);
}

}  // namespace tarvelon
