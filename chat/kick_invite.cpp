// KICK and INVITE: owners and hosts put members out, members ask others in.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/member_status.h"
#include "chat/name_lists.h"
#include "chat/room_modes.h"
#include "chat/room_numerics.h"
#include "chat/rooms.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

constexpr size_t kMaxReason = 255;  // as a relayed message is cut
constexpr size_t kMaxKickTargets = 4;

// Puts out one nickname of the list. A refusal here ends only this target: the loop in HandleKick
// goes on with the next one.
void Kick(Server& server, int slot, int room, std::string_view nick, const std::string& reason) {
  const RoomRecord& r = server.st.Rooms[room];
  const int target = server.FindRecipient(nick);
  if (target == 0) {
    SendNumeric(server, slot, numeric::kNoSuchNick, nick);
    return;
  }
  const ClientRecord& t = server.st.ChatClients[target];
  // Membership takes both tests, as in PowerIn: the room number must agree and the client must
  // have a room name.
  if (t.RoomOID != room || t.RoomName.empty()) {
    SendNumeric(server, slot, numeric::kNotInRoom, t.NickName + " " + r.Name);
    return;
  }
  // HandleKick has settled only that the actor is Host or more, so the rank is compared again for
  // each target. A host may kick another host (2 < 3), but an owner as target (3 < 3 fails) brings
  // this refusal.
  if (!MayActOn(PowerIn(server, slot, room), PowerIn(server, target, room))) {
    SendNumeric(server, slot, numeric::kNotOwner, r.Name);
    return;
  }
  const ClientRecord& c = server.st.ChatClients[slot];
  server.LogDebug("** KICK of " + t.NickName + " from " + r.Name);
  // The KICK line is complete before LeaveRoom starts, so it carries the target's room name
  // whatever leaving does to the record.
  LeaveRoom(server, target,
            ":" + c.NickName + "!" + c.Ident + " KICK " + t.RoomName + " " + t.NickName + " :" +
                reason + "\r\n");
}

}  // namespace

void HandleKick(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string name(line.Word(1));
  if (!server.RoomExists(name)) {
    SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    return;
  }
  const int room = server.FindRoom(name);
  const Power power = PowerIn(server, slot, room);
  // Staff get past this without being members, because PowerIn ranks them as Staff in every room.
  if (power == Power::Outsider) {
    SendNumeric(server, slot, numeric::kYouAreNotIn, name);
    return;
  }
  if (power < Power::Host) {
    SendNumeric(server, slot, numeric::kNotHost, name);
    return;
  }
  std::string reason = line.P() >= 3 ? line.Rest(3) : "";
  if (reason.empty()) reason = server.st.ChatClients[slot].NickName;
  // The min matters: resize alone would pad a shorter reason with NUL characters up to 255.
  reason.resize(std::min(reason.size(), kMaxReason));
  // Of "a,b,c,d,e" the first four are tried and e is dropped without a reply.
  for (std::string_view nick : ListItems(line.Word(2), kMaxKickTargets)) {
    // A kick may have emptied and freed the room.
    if (server.st.Rooms[room].Name.empty()) break;
    Kick(server, slot, room, nick, reason);
  }
}

void HandleInvite(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string nick(line.Word(1));
  const std::string name(line.Word(2));
  const int target = server.FindRecipient(nick);
  if (target == 0) {
    SendNumeric(server, slot, numeric::kNoSuchNick, nick);
    return;
  }
  if (!server.RoomExists(name)) {
    SendNumeric(server, slot, numeric::kNoSuchRoom, name);
    return;
  }
  const int room = server.FindRoom(name);
  RoomRecord& r = server.st.Rooms[room];
  const Power power = PowerIn(server, slot, room);
  if (power == Power::Outsider) {
    SendNumeric(server, slot, numeric::kYouAreNotIn, name);
    return;
  }
  // In a room with mode i an invitation takes Host or more; elsewhere a member with no status may
  // invite too.
  if (HasMode(r, 'i') && power < Power::Host) {
    SendNumeric(server, slot, numeric::kNotHost, name);
    return;
  }
  const ClientRecord& t = server.st.ChatClients[target];
  if (t.RoomOID == room && !t.RoomName.empty()) {
    SendNumeric(server, slot, numeric::kAlreadyIn, t.NickName + " " + r.Name);
    return;
  }
  // Recorded only after every refusal above, so a failed INVITE leaves no trace in the room.
  AddInvite(r, t);
  server.LogDebug("** INVITE of " + t.NickName + " to " + r.Name);
  SendNumeric(server, slot, numeric::kInviting, t.NickName + " " + r.Name);
  const ClientRecord& c = server.st.ChatClients[slot];
  // The target gets both names as the records hold them, not as the inviter typed them.
  server.SendToChatClient(
      ":" + c.NickName + "!" + c.Ident + " INVITE " + t.NickName + " :" + r.Name + "\r\n", target);
}

}  // namespace tarvelon
