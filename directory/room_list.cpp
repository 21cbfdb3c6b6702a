// LISTROOMS: the rooms of a category with their member counts and topics, for
// a room picker (the web page's). An extension of this server; strict_dialect
// switches it off, and then the line is an unknown command.

#include <string>
#include <string_view>
#include <utility>

#include "core/server.h"
#include "core/text.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "protocol/reply_templates.h"
#include "protocol/room_reservation.h"

namespace tarvelon {

namespace {

// Secret (s) and private (p) rooms are in no list.
bool IsListedRoom(const RoomRecord& room) {
  std::string_view modes = room.Modes;
  return modes.substr(0, modes.find(' ')).find_first_of("sp") == std::string_view::npos;
}

}  // namespace

bool ListsRooms(DirRequest& r) { return !r.server().extended().strictDialect; }

// LISTROOMS <category>, or LISTROOMS * for every category the client may use:
// one 322 "<room> <members> :<topic>" per listed room, then 323. An unknown
// category gets 701, a private one 908 unless the client is staff.
void ListRooms(DirRequest& r) {
  Server& server = r.server();
  const std::string_view wanted = r.Word(1);
  const bool staff = IsStaffNick(r.client());
  const bool every = wanted == "*";
  if (!every) {
    const int cat = FindCategory(server, wanted);
    if (cat == 0) return r.Reply(":$$SERVER$$ 701 $$NICKNAME$$ :Category not found");
    if (!server.st.Categories[cat].IsPublic && !staff) {
      return r.Reply(":$$SERVER$$ 908 $$NICKNAME$$ :No permissions to perform command");
    }
  }
  // Names and topics are joined after the expansion: they are not templates.
  const std::string prefix = ExpandDirReply(server, ":$$SERVER$$ 322 $$NICKNAME$$ ", r.slot());
  int shown = 0;
  for (int i = 1; i <= server.st.RoomLimit(); ++i) {
    const RoomRecord& room = std::as_const(server.st.Rooms)[i];
    if (room.Name.empty() || !IsListedRoom(room)) continue;
    const int cat = FindCategory(server, room.Category);
    if (cat == 0 || (every ? !(server.st.Categories[cat].IsPublic || staff)
                           : !EqualsNoCase(room.Category, wanted))) {
      continue;
    }
    server.SendToDirClient(
        prefix + room.Name + " " + std::to_string(room.Members) + " :" + room.Topic + "\r\n",
        r.slot());
    ++shown;
  }
  server.LogDebug("** LISTROOMS " + std::string(wanted) + ": " + std::to_string(shown) + " rooms");
  r.Reply(":$$SERVER$$ 323 $$NICKNAME$$ :End of /LIST");
}

}  // namespace tarvelon
