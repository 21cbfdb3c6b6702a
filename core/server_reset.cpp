#include "core/server.h"

#include <utility>

#include "core/text.h"

namespace tarvelon {

void Server::ResetTo(ServerState state) {
  for (Side side : {Side::Directory, Side::Chat}) {
    const auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
    for (int slot = 1; slot < static_cast<int>(table.size()); ++slot) {
      if (transport_->IsConnected(side, slot)) transport_->Close(side, slot);
    }
  }
  st = std::move(state);
  RebuildIndexes();
}

// The indexes and kept counts as the Set* and Take* methods would have left
// them, taken from the tables in slot and room order.
void Server::RebuildIndexes() {
  roomMembers_.Clear();
  slotsByNick_.Clear();
  roomByName_.clear();
  chatUsers_ = staffUsers_ = namedRooms_ = 0;
  freeChatFrom_ = freeDirFrom_ = 1;
  // The connections per address, and fresh timeouts and buckets.
  addressLimits_ = AddressLimits{};
  chatFlood_ = FloodControl{};
  dirFlood_ = FloodControl{};
  unjoinedRooms_.Clear();
  const int64_t now = NowMs();
  chatSinceMs_.assign(st.ChatClients.size(), now);
  dirHeardMs_.assign(st.DirClients.size(), now);
  // Each slot in use holds a new connection: nothing answered before names it.
  connectionIds_.ClearAll();
  for (int slot = 1; slot < static_cast<int>(st.DirClients.size()); ++slot) {
    if (!std::as_const(st.DirClients)[slot].InUse) continue;
    addressLimits_.Add(Side::Directory, std::as_const(st.DirClients)[slot].IPAddress);
    connectionIds_.Take(Side::Directory, slot);
  }
  for (int slot = 1; slot < static_cast<int>(st.ChatClients.size()); ++slot) {
    const ClientRecord& c = std::as_const(st.ChatClients)[slot];
    if (c.InUse) {
      ++chatUsers_;
      staffUsers_ += c.IsStaff;
      addressLimits_.Add(Side::Chat, c.IPAddress);
      connectionIds_.Take(Side::Chat, slot);
    }
    roomMembers_.Move(slot, "", c.RoomName);
    slotsByNick_.Move(slot, "", c.NickName);
  }
  for (int room = 1; room < static_cast<int>(st.Rooms.size()); ++room) {
    const std::string& name = std::as_const(st.Rooms)[room].Name;
    if (name.empty()) continue;
    ++namedRooms_;
    roomByName_.emplace(ToUpper(name), room);
  }
}

}  // namespace tarvelon
