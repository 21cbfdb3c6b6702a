#pragma once

// The rooms made by CREATE that nobody has joined yet: the address that made
// each and since when it waits. The guard's sweep frees those that wait too
// long, and CREATE asks how many an address holds, so that one address
// cannot fill the room table with rooms nobody uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

class UnjoinedRooms {
 public:
  struct Waiting {
    int room;
    std::string address;  // as the per-address limits count it (AddressLimitKey)
    int64_t sinceMs;
  };

  void Add(int room, std::string address, int64_t nowMs);
  // The room was joined, cleared or registered: it no longer waits.
  void Remove(int room);
  void Clear() { waiting_.clear(); }
  int CountOf(std::string_view address) const;
  // A copy: the sweep frees rooms (and so removes them) while it walks it.
  std::vector<Waiting> All() const { return waiting_; }

 private:
  std::vector<Waiting> waiting_;  // few: at most the room table's size
};

}  // namespace tarvelon
