#include "core/records.h"

#include <algorithm>

namespace tarvelon {

namespace {
int Capped(int16_t limit) { return std::clamp<int>(limit, 0, kTableCapacity); }
int Bounded(int16_t limit, size_t size) {
  return std::min<int>(std::max<int>(limit, 0), static_cast<int>(size) - 1);
}
}  // namespace

void ServerState::AllocateTables() {
  ChatClients.resize(Capped(Options.MaxChat) + 1);
  DirClients.resize(Capped(Options.MaxDir) + 1);
  Rooms.resize(Capped(Options.MaxRooms) + 1);
}

int ServerState::ChatLimit() const {
  return ChatClients.empty() ? 0 : Bounded(Options.MaxChat, ChatClients.size());
}
int ServerState::DirLimit() const {
  return DirClients.empty() ? 0 : Bounded(Options.MaxDir, DirClients.size());
}
int ServerState::RoomLimit() const {
  return Rooms.empty() ? 0 : Bounded(Options.MaxRooms, Rooms.size());
}

}  // namespace tarvelon
