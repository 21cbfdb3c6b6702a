// JOIN and PART: entering and leaving the one room a chat client is in.

#include "chat/rooms.h"

#include <algorithm>
#include <string>
#include <vector>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/member_status.h"
#include "chat/plain_clients.h"
#include "chat/room_access.h"
#include "chat/room_modes.h"
#include "chat/room_props.h"
#include "chat/room_topic.h"
#include "chat/replies.h"
#include "core/server.h"
#include "core/text.h"
#include "protocol/room_reservation.h"

namespace tarvelon {

namespace {

constexpr int kNamesPerLine = 5;

bool IsMemberWithNick(Server& server, std::string_view room, std::string_view nick) {
  for (int slot : server.RoomMemberSlots(room)) {
    const ClientRecord& c = server.st.ChatClients[slot];
    if (EqualsNoCase(c.NickName, nick) && EqualsNoCase(c.RoomName, room)) return true;
  }
  return false;
}

// The category a JOIN of a new room makes it in: join_category, or the
// first public category; "" when there is none.
std::string JoinCategory(const Server& server) {
  const std::string& named = server.extended().joinCategory;
  if (!named.empty()) return FindCategory(server, named) != 0 ? named : "";
  for (int i = 1; i <= kCategoryCapacity; ++i) {
    const CategoryRecord& cat = server.st.Categories[i];
    if (!cat.CatID.empty() && cat.IsPublic) return cat.CatID;
  }
  return "";
}

// A registered IRCX client's JOIN of a "#" room that does not exist makes
// it, as an IRCX-form CREATE would, and enters it as its owner. False when
// the JOIN is not one that makes a room (then 403, as for any missing room).
bool CreateRoomForJoin(Server& server, const ChatLine& line, const std::string& name,
                       std::string_view key) {
  const int slot = line.slot();
  if (!RegisteredIrcxExtension(server, line)) return false;
  if (!name.starts_with("#") || !IsRoomName(name) || name.find(',') != std::string::npos ||
      !RoomNameWithinLimits(server, name)) {
    server.LogDebug("** Join of " + name + ": not a name a JOIN makes");
    return false;
  }
  const std::string category = JoinCategory(server);
  if (category.empty()) {
    server.LogDebug("** Join of " + name + ": no category to make it in");
    return false;
  }
  std::string refusal;
  const int room = ReserveRoom(server, server.st.ChatClients[slot], name, category, &refusal);
  if (room == 0) {
    server.LogDebug("** Join of " + name + ": the room cannot be made");
    SendReply(server, slot, refusal);
    return true;
  }
  server.LogDebug("** Join makes " + name + " in " + ToUpper(category));
  FillIrcxRoom(server, room, name, category, key);
  JoinRoom(server, name, slot, key, true);
  return true;
}

}  // namespace

DialectTexts JoinLines(Server& server, int slot, std::string_view room) {
  const ClientRecord& c = server.st.ChatClients[slot];
  const std::string prefix = ":" + c.NickName + "!" + c.Ident + " JOIN ";
  const std::string level = LevelLetter(c.Level);
  const std::string r(room);
  return DialectTexts{
      prefix + r + "\r\n",
      prefix + ":" + r + "\r\n",
      prefix + "H," + level + "," + server.IRC7Profile(slot) + " :" + r + "\r\n",
      prefix + "H," + level + "," + server.IRC8Profile(slot) + " :" + r + "\r\n",
  };
}

DialectTexts NamesEntry(Server& server, int slot) {
  const ClientRecord& c = server.st.ChatClients[slot];
  const std::string level = "H," + LevelLetter(c.Level) + ",";
  // The status mark stands before the nickname in every dialect, as the
  // Services entry (".'-Services-", "H,A,G,.'-Services-") has it.
  const std::string nick = std::string(StatusMark(server, c)) + c.NickName + " ";
  const std::string irc7 = level + server.IRC7Profile(slot) + "," + nick;
  return DialectTexts{
      nick,
      irc7,
      irc7,
      level + server.IRC8Profile(slot) + "," + nick,
  };
}

void SendNames(Server& server, std::string_view room, int joinerSlot) {
  // Only the joiner receives the lines; who that is cannot change meanwhile.
  SendNamesTo(server, room, joinerSlot,
              RoomSlotsWithNick(server, room, server.st.ChatClients[joinerSlot].NickName));
}

void SendNamesTo(Server& server, std::string_view room, int slot,
                 const std::vector<int>& receivers) {
  // A joiner's room is the room named; a NAMES query may name another,
  // whose name is joined in after the expansion.
  const std::string prefix =
      server.st.ChatClients[slot].RoomName == room
          ? ExpandFor(server, ":$$SERVER$$ 353 $$NICKNAME$$ = $$ROOM$$ :", slot)
          : ExpandFor(server, ":$$SERVER$$ 353 $$NICKNAME$$ = ", slot) + std::string(room) + " :";
  DialectTexts batch{prefix, prefix, prefix, prefix};
  int entries = 0;
  auto send = [&] {
    DialectTexts line = batch;
    line.ircx += "\r\n";
    line.irc5 += "\r\n";
    line.irc7 += "\r\n";
    line.irc8 += "\r\n";
    SendContextUserProtocolTo(server, line, receivers);
    batch = DialectTexts{prefix, prefix, prefix, prefix};
    entries = 0;
  };

  const std::vector<int> members = server.RoomMemberSlots(room);
  int lowestMember = 0;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (entries == kNamesPerLine) send();
    DialectTexts entry = NamesEntry(server, *it);
    batch.ircx += entry.ircx;
    batch.irc5 += entry.irc5;
    batch.irc7 += entry.irc7;
    batch.irc8 += entry.irc8;
    ++entries;
    lowestMember = *it;
  }
  // A full line whose last entry is not slot 1 goes out when the next slot is
  // looked at; the final line then is empty.
  if (entries == kNamesPerLine && lowestMember > 1) send();
  send();

  if (server.st.Options.ShowServices) {
    SendContextUserProtocolTo(
        server,
        DialectTexts{prefix + ".'-Services-\r\n", prefix + "H,A,G,.'-Services-\r\n",
                     prefix + "H,A,G,.'-Services-\r\n", prefix + "H,A,G,.'-Services-\r\n"},
        receivers);
  }
}

void JoinRoom(Server& server, std::string_view room, int slot, std::string_view key,
              bool asOwner) {
  server.LogDebug("** Join for " + std::string(room) + " - key=");
  const int roomIndex = server.FindRoom(room);
  if (roomIndex == 0) return;
  RoomRecord& r = server.st.Rooms[roomIndex];
  const ClientRecord& c = server.st.ChatClients[slot];
  // Under the room powers an invitation (or staff) passes "i"; an access
  // entry that lets the joiner in passes "i", the key, bans and the limit,
  // and a DENY keeps it out.
  const AccessVerdict access = AccessFor(server, roomIndex, c);
  const bool passesInvite =
      RoomPowersOn(server) && (c.IsStaff || IsInvited(r, c) || access.letIn);
  const bool denied = access.denied && !c.IsStaff;
  const bool wrongKey = !r.MemberKey.empty() && key != r.MemberKey && !access.letIn;
  const bool inviteOnly = r.Modes.find('i') != std::string::npos && !passesInvite;
  if (denied || wrongKey || inviteOnly) {
    if (!denied && PlainIrcClient(server, slot)) {
      SendNumeric(server, slot, wrongKey ? numeric::kBadRoomKey : numeric::kInviteOnlyRoom, room);
    } else {
      SendReplyNamingRoom(server, slot, ":$$SERVER$$ 913 $$NICKNAME$$ $$ROOM$$ :No access", room);
    }
    return;
  }
  if (!access.letIn && RefuseJoinByPowers(server, slot, roomIndex, room)) return;
  ForgetInvite(r, c);
  server.SetChatRoom(slot, room, static_cast<int16_t>(roomIndex));
  SendChannelProtocol(server, JoinLines(server, slot, room), room);
  ++r.Members;
  SendTopicOnJoin(server, slot, roomIndex);
  const bool host = !key.empty() && key == r.HostKey;
  const bool owner = asOwner || (!key.empty() && key == r.OwnerKey);
  // The status is set before NAMES, so the joiner sees its own mark.
  const MemberStatus byKey =
      owner ? MemberStatus::Owner : host ? MemberStatus::Host : MemberStatus::None;
  const bool byAccess = RoomPowersOn(server) && access.status > byKey;
  if (RoomPowersOn(server)) server.st.ChatClients[slot].RoomStatus = std::max(byKey, access.status);
  SendNames(server, room, slot);
  SendReply(server, slot, ":$$SERVER$$ 366 $$NICKNAME$$ $$ROOM$$ :End of /NAMES list.");
  const std::string prefix = ":" + c.NickName + "!" + c.Ident + " MODE " + std::string(room);
  if (host) server.SendToRoom(prefix + " +o " + c.NickName + "\r\n", room);
  if (owner) server.SendToRoom(prefix + " +q " + c.NickName + "\r\n", room);
  // A status from the access list is announced as the keys' are.
  if (byAccess) {
    const char* mode = access.status == MemberStatus::Owner  ? " +q "
                       : access.status == MemberStatus::Host ? " +o "
                                                             : " +v ";
    server.SendToRoom(prefix + mode + c.NickName + "\r\n", room);
  }
  SendOnJoin(server, slot, roomIndex);
  server.services().ClientRoomChanged(slot);
}

void LeaveRoom(Server& server, int slot, std::string_view roomLine) {
  ClientRecord& c = server.st.ChatClients[slot];
  if (c.RoomName.empty()) return;
  server.SendToRoom(roomLine, c.RoomName);
  if (c.RoomOID != 0) server.LeaveRoomCount(c.RoomOID);
  server.SetChatRoom(slot, "", 0);
  server.services().ClientRoomChanged(slot);
}

void HandleJoin(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const ClientRecord& c = server.st.ChatClients[slot];
  const std::string room(line.Word(1));
  if (!c.RoomName.empty()) {
    SendTooManyRooms(server, slot, room);
    return;
  }
  const std::string_view key = line.P() == 2 ? line.Word(2) : std::string_view();
  if (!server.RoomExists(room)) {
    if (!CreateRoomForJoin(server, line, room, key)) SendNoSuchRoom(server, slot, room);
    return;
  }
  server.LogDebug("! join; roomexists; proccessing");
  if (IsMemberWithNick(server, room, c.NickName)) {
    SendTooManyRooms(server, slot, room);
    return;
  }
  JoinRoom(server, room, slot, key);
}

void HandleCreate(Server& server, ChatLine& line) {
  const int slot = line.slot();
  for (const RoomReply& reply : CreateIrcxRoom(server, server.st.ChatClients[slot], line.Word(1),
                                                line.Word(2), line.Word(3))) {
    const std::string text = ExpandFor(server, reply.text, slot) + "\r\n";
    if (reply.debugText.empty()) {
      server.SendToChatClient(text, slot);
    } else {
      server.SendToChatClient(text, slot, ExpandFor(server, reply.debugText, slot) + "\r\n");
    }
  }
}

void HandlePart(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string room(line.Word(1));
  if (!server.RoomExists(room)) {
    server.SendToChatClient(ExpandFor(server, ":$$SERVER$$ 401 $$NICKNAME$$ ", slot) + room +
                                " :No such nick/channel\r\n",
                            slot);
    return;
  }
  ClientRecord& c = server.st.ChatClients[slot];
  if (!EqualsNoCase(room, c.RoomName)) {
    server.SendToChatClient(ExpandFor(server, ":$$SERVER$$ 442 $$NICKNAME$$ ", slot) + room +
                                " :You're not on that channel\r\n",
                            slot);
    return;
  }
  if (c.RoomOID != 0) SendOnPart(server, slot, c.RoomOID);
  LeaveRoom(server, slot,
            ExpandFor(server, ":$$NICKNAME$$!$$IDENT$$ PART $$ROOM$$", slot) + "\r\n");
}

}  // namespace tarvelon
