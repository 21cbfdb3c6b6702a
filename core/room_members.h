#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelon {

// The chat slots of each room, in ascending slot order, filed under the
// upper-cased RoomName of the slot. Room deliveries walk this list instead of
// every chat slot; it holds exactly the slots whose RoomName is not "" and
// equals the room name ignoring case. Kept in step by Server::SetChatRoom and
// Server::ClearChatSlot, the only places that change a chat slot's RoomName.
class RoomMembers {
 public:
  // The slot's RoomName changes from `from` to `to` ("" for no room).
  void Move(int slot, std::string_view from, std::string_view to);
  // The member slots of a room, ascending; empty for "" or an unknown room.
  const std::vector<int>& Of(std::string_view room) const;
  void Clear() { members_.clear(); }

 private:
  std::unordered_map<std::string, std::vector<int>> members_;
};

}  // namespace tarvelon
