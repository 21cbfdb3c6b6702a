#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelon {

// Chat slots filed under a name of theirs ignoring case (through the one
// case table), each list in ascending slot order. The server keeps two: the
// members of each room (by RoomName), so a room delivery walks the room and
// not the table, and the holders of each nickname (by NickName), so a lookup
// by nickname is one find. "" is never filed: it is no room and no nickname.
class SlotsByName {
 public:
  // The slot's name changes from `from` to `to` ("" for none).
  void Move(int slot, std::string_view from, std::string_view to);
  // The slots filed under a name, ascending; empty for "" or an unknown name.
  const std::vector<int>& Of(std::string_view name) const;
  void Clear() { slots_.clear(); }

 private:
  std::unordered_map<std::string, std::vector<int>> slots_;
};

}  // namespace tarvelon
