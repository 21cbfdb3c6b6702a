/*
 * Sorted slot vectors let Move find its place by binary search and Of return a list without
 * copying it.
 */
#include "core/room_members.h"

#include <algorithm>

#include "core/text.h"

namespace tarvelon {

void RoomMembers::Move(int slot, std::string_view from, std::string_view to) {
  if (!from.empty()) {
    auto it = members_.find(ToUpper(from));
    if (it != members_.end()) {
      std::vector<int>& slots = it->second;
      auto at = std::lower_bound(slots.begin(), slots.end(), slot);
      if (at != slots.end() && *at == slot) slots.erase(at);
      if (slots.empty()) members_.erase(it);
    }
  }
  if (!to.empty()) {
    std::vector<int>& slots = members_[ToUpper(to)];
    auto at = std::lower_bound(slots.begin(), slots.end(), slot);
    // Slot 7 goes into {3, 9} before 9; a slot already listed is left alone.
    if (at == slots.end() || *at != slot) slots.insert(at, slot);
  }
}

// A Move on this room while the result is being walked can shift or destroy the list.
const std::vector<int>& RoomMembers::Of(std::string_view room) const {
  static const std::vector<int> kNone;
  if (room.empty()) return kNone;
  auto it = members_.find(ToUpper(room));
  return it == members_.end() ? kNone : it->second;
}

}  // namespace tarvelon
