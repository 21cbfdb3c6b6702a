// FINDS and CREATE on a network of servers: the room is looked up in the
// network's shared table and made on a chat node, whose address the answer
// names. The category checks are the standalone ones.

#include <string>

#include "core/client_address.h"
#include "core/server.h"
#include "core/text.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "protocol/reply_templates.h"
#include "protocol/room_reservation.h"

namespace tarvelon {

namespace {

constexpr std::string_view kNotFound = ":$$SERVER$$ 702 $$NICKNAME$$ :Channel not found";
constexpr std::string_view kExists = ":$$SERVER$$ 705 $$NICKNAME$$ :Channel with same name exists";
constexpr std::string_view kNoRoomLeft =
    ":$$SERVER$$ 999 $$NICKNAME$$ :The limit of channels has been reached";
constexpr std::string_view kNoPermission =
    ":$$SERVER$$ 908 $$NICKNAME$$ :No permissions to perform command";
constexpr std::string_view kCutOff =
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :The network cannot be reached now: no room can be made; "
    "try again later";

// A successful FINDS and the MSN form of CREATE both answer with this 613 line. Address and port
// come from the room's network record, so unlike the standalone reply the port is not fixed.
std::string AddressReply(const NetworkRoom& room) {
  return ":$$SERVER$$ 613 $$NICKNAME$$ :" + AddressAsWord(room.address) + " " + std::to_string(room.port);
}

// Replies to a slot later, if its connection is still the one that asked.
void ReplyLater(Server& server, const ConnectionId& id, std::string_view reply,
                std::string_view debugReply = "") {
  // The network may answer after the command has returned, and by then the slot can belong to
  // another client; the reply is then dropped rather than sent to that one.
  if (!server.IsCurrent(id)) return;
  int slot = id.slot;
  if (debugReply.empty()) {
    server.SendToDirClient(ExpandDirReply(server, reply, slot) + "\r\n", slot);
  } else {
    server.SendToDirClient(ExpandDirReply(server, reply, slot) + "\r\n", slot,
                           ExpandDirReply(server, debugReply, slot) + "\r\n");
  }
}

// The category checks of every CREATE: false after the refusal was sent.
bool CategoryAllows(DirRequest& r, std::string_view category) {
  // FindCategory answers 0 for an unknown category, so that case has to leave before the number is
  // used as an index into Categories.
  int cat = FindCategory(r.server(), category);
  if (cat == 0) {
    r.Reply(":$$SERVER$$ 701 $$NICKNAME$$ :Category not found");
    return false;
  }
  if (!r.server().st.Categories[cat].IsPublic && !IsStaffNick(r.client())) {
    r.Reply(kNoPermission);
    return false;
  }
  return true;
}

// Called twice for one room: with the key for the client, and with an empty key for the debug
// text, so that the OwnerKey stays out of the latter.
std::string CreatedNotice(std::string_view name, std::string_view key) {
  return ":$$SERVER$$ NOTICE $$NICKNAME$$ :The room $$B$$" + std::string(name) +
         "$$B$$ has been created with an OwnerKey of $$B$$" + std::string(key) + "$$B$$.";
}

}  // namespace

void FindRoomOnNetwork(DirRequest& r) {
  Server& server = r.server();
  std::optional<NetworkRoom> room;
  // A name outside the limits is not asked of the network; `room` stays empty and the client gets
  // the same 702 as for a missing room.
  if (RoomNameWithinLimits(server, r.Word(1))) room = server.network().FindRoom(r.Word(1));
  if (!room) return r.Reply(kNotFound);
  int cat = FindCategory(server, room->category);
  if (cat == 0) return;  // as standalone: a room of an unknown category gets no answer
  if (!server.st.Categories[cat].IsPublic && !IsStaffNick(r.client())) return r.Reply(kNoPermission);
  r.Reply(AddressReply(*room));
}

void CreateRoomOnNetwork(DirRequest& r, NetworkRoomRequest request, bool msnSyntax) {
  Server& server = r.server();
  // The IRCX form must also pass IsRoomName; the MSN form is held to the limits alone.
  if (!RoomNameWithinLimits(server, request.name) || (!msnSyntax && !IsRoomName(request.name))) {
    return r.Reply(":$$SERVER$$ 706 $$NICKNAME$$ :Channel name is not valid");
  }
  // Only an early answer: the name can still be taken before CreateRoom is done, and the callback
  // then gets Exists.
  if (server.network().FindRoom(request.name)) return r.Reply(kExists);
  if (!CategoryAllows(r, request.category)) return;
  if (!server.network().Reachable()) return r.Reply(kCutOff);
  const ConnectionId id = server.ConnectionIdOf(Side::Directory, r.slot());
  const std::string maker = r.client().NickName + " (" + r.client().IPAddress + ")";
  // Copied before the request is moved. The arguments of one call are evaluated in no fixed order,
  // so a capture taken from `request` below could read a key already moved away.
  const std::string ownerKey = request.ownerKey;
  request.category = ToUpper(request.category);
  server.network().CreateRoom(
      std::move(request), [&server, id, msnSyntax, maker, ownerKey](
                              NetworkCreate result, const NetworkRoom& room) {
        switch (result) {
          case NetworkCreate::Exists: return ReplyLater(server, id, kExists);
          case NetworkCreate::NoChatNode: return ReplyLater(server, id, kNoRoomLeft);
          case NetworkCreate::CutOff: return ReplyLater(server, id, kCutOff);
          case NetworkCreate::Created: break;
        }
        // Logged even when the maker has left meanwhile; only the replies depend on the
        // connection.
        server.LogAlert(maker + " created room " + room.name + " on node " + room.node);
        if (msnSyntax) return ReplyLater(server, id, AddressReply(room));
        ReplyLater(server, id, CreatedNotice(room.name, ownerKey), CreatedNotice(room.name, ""));
        // Reached by the IRCX form alone, since the MSN form has returned above.
        if (room.name.starts_with("#")) {
          ReplyLater(server, id,
                     ":$$SERVER$$ NOTICE $$NICKNAME$$ :This room will not be accessible by the "
                     "MSN Chat Client. If you want the room to be accessible by the MSN Chat "
                     "Client, use the room prefix '%#' instead of '#'");
        }
      });
}

}  // namespace tarvelon
