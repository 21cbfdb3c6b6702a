/*
 * Sizes the tables from the configured limits, then caps later limit queries at the last index
 * that exists, so a raised setting never reaches past a table.
 */
#include "core/records.h"

#include <algorithm>

namespace tarvelon {

namespace {
int Capped(int limit) { return std::clamp<int>(limit, 0, kTableCapacity); }
// The size includes element 0: 256 elements and a setting of 400 give 255.
int Bounded(int limit, size_t size) {
  return std::min<int>(std::max<int>(limit, 0), static_cast<int>(size) - 1);
}
}  // namespace

void ServerState::AllocateTables() {
  ChatClients.resize(Capped(ConfiguredChatLimit()) + 1);
  DirClients.resize(Capped(Options.MaxDir) + 1);
  Rooms.resize(Capped(Options.MaxRooms) + 1);
}

int ServerState::ConfiguredChatLimit() const {
  return ChatLimitKey > 0 ? ChatLimitKey : Options.MaxChat;
}

int ServerState::ChatLimit() const {
  // An empty table would otherwise give -1.
  return ChatClients.empty() ? 0 : Bounded(ConfiguredChatLimit(), ChatClients.size());
}
int ServerState::DirLimit() const {
  return DirClients.empty() ? 0 : Bounded(Options.MaxDir, DirClients.size());
}
int ServerState::RoomLimit() const {
  return Rooms.empty() ? 0 : Bounded(Options.MaxRooms, Rooms.size());
}

}  // namespace tarvelon
