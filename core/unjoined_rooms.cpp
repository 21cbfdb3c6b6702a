/*
 * Keeps the waiting rooms in a plain list, with addresses stored as limit keys so that CountOf
 * matches by key.
 */
#include "core/unjoined_rooms.h"

#include <algorithm>

#include "core/client_address.h"

namespace tarvelon {

void UnjoinedRooms::Add(int room, std::string address, int64_t nowMs) {
  // A room added again replaces its old entry, so it never counts twice.
  Remove(room);
  waiting_.push_back({room, AddressLimitKey(address), nowMs});
}

void UnjoinedRooms::Remove(int room) {
  std::erase_if(waiting_, [room](const Waiting& w) { return w.room == room; });
}

int UnjoinedRooms::CountOf(std::string_view address) const {
  const std::string key = AddressLimitKey(address);
  return static_cast<int>(std::count_if(waiting_.begin(), waiting_.end(),
                                        [&](const Waiting& w) { return w.address == key; }));
}

}  // namespace tarvelon
