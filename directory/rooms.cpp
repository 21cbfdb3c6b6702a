// Room lookup (FINDS), room creation (CREATE) and the category list.

#include <string>
#include <string_view>

#include "core/client_address.h"
#include "core/server.h"
#include "core/text.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "protocol/room_reservation.h"
#include "protocol/reply_templates.h"

namespace tarvelon {

namespace {

// The port the chat server's address replies name; the text is fixed.
constexpr std::string_view kChatPortText = "6668";

constexpr std::string_view kNoPermission =
    ":$$SERVER$$ 908 $$NICKNAME$$ :No permissions to perform command";

// The address a client that came over IPv6 is given instead of `chosen`.
// The MSN clients read only a dotted IPv4 address, so the chat server's IPv6
// address (the local end of this very connection, where the chat server
// listens too) is an extension, given only to a client that came over IPv6
// and only while the chat server listens on IPv6; otherwise it is told the
// IPv4 address: 127.0.0.1 for ::1, else ServerIP or the machine's own.
std::string ChatAddressFor(DirRequest& r, std::string_view chosen) {
  const std::string local = r.LocalAddress();
  if (!IsIpv6Address(local)) return std::string(chosen);  // an IPv4 client: as it was
  Server& server = r.server();
  const bool chatOnIpv6 =
      server.transport().Ipv6ListenerOf(Side::Chat).state == Ipv6Listening::State::Open;
  if (chatOnIpv6 && !server.extended().strictDialect) return local;
  if (!IsIpv6Address(chosen)) return std::string(chosen);
  if (IsLoopbackAddress(local)) return "127.0.0.1";
  return server.GetServerIP();  // ServerIP, or the machine's own IPv4 address
}

void ReplyAddress(DirRequest& r, std::string_view address) {
  r.Reply(":$$SERVER$$ 613 $$NICKNAME$$ :" + AddressAsWord(ChatAddressFor(r, address)) + " " +
          std::string(kChatPortText));
}

// ServerIP, or the local end of the client's connection while it is unknown.
std::string PublicAddress(DirRequest& r) {
  const std::string& serverIP = r.server().st.ServerIP;
  return serverIP.empty() ? r.LocalAddress() : serverIP;
}

// The free room's number, or 0 after the refusal has been sent.
int ReserveRoom(DirRequest& r, std::string_view name, std::string_view category) {
  std::string refusal;
  int room = ReserveRoomForCreate(r.server(), r.client(), name, category, &refusal);
  if (room == 0) r.Reply(refusal);
  return room;
}

// The MSN form's words as a request to the network.
void CreateRoomMsnOnNetwork(DirRequest& r) {
  NetworkRoomRequest request;
  request.name = r.Word(2);
  request.category = r.Word(1);
  request.topic = CutToLimit(r.Word(3), r.server().extended().topicLength);
  std::string_view modes = r.Word(4);
  if (modes.ends_with("l")) {
    request.modes = std::string(modes) + " " + std::string(r.Word(5));
    request.ownerKey = r.Word(6);
  } else {
    request.modes = modes;
    request.ownerKey = r.Word(7);
  }
  CreateRoomOnNetwork(r, std::move(request), true);
}

}  // namespace

// CREATE name category key, the IRCX form.
void CreateRoomIrcx(DirRequest& r) {
  if (r.server().network().OnNetwork()) {
    return CreateRoomOnNetwork(
        r, {std::string(r.Word(1)), std::string(r.Word(2)), "nt", "", std::string(r.Word(3))},
        false);
  }
  for (const RoomReply& reply :
       CreateIrcxRoom(r.server(), r.client(), r.Word(1), r.Word(2), r.Word(3))) {
    r.Reply(reply.text, reply.debugText);
  }
}

// CREATE category name topic modes [limit] ... key, the MSN chat control's form.
void CreateRoomMsn(DirRequest& r) {
  Server& server = r.server();
  server.LogDebug("** using webchat or non-ircx");
  if (server.network().OnNetwork()) return CreateRoomMsnOnNetwork(r);
  std::string_view name = r.Word(2);
  int slot = ReserveRoom(r, name, r.Word(1));
  if (slot == 0) return;

  RoomRecord& room = server.st.Rooms[slot];
  room.Category = ToUpper(r.Word(1));
  std::string_view modes = r.Word(4);
  if (modes.ends_with("l")) {
    // A user limit follows the modes and moves the key one word forward.
    room.Modes = std::string(modes) + " " + std::string(r.Word(5));
    room.OwnerKey = std::string(r.Word(6));
  } else {
    room.Modes = std::string(modes);
    room.OwnerKey = std::string(r.Word(7));
  }
  server.NameRoom(slot, name);
  room.CreationTime = std::to_string(UnixTimeNow());
  room.Topic = CutToLimit(r.Word(3), server.extended().topicLength);
  server.AwaitFirstMember(slot, r.client().IPAddress);

  std::string local = r.LocalAddress();
  // ServerIP is every MSN client's answer: an IPv6 address never goes there.
  if (server.st.ServerIP.empty() && !IsIpv6Address(local)) server.st.ServerIP = local;
  ReplyAddress(r, r.PeerAddress() == local ? local : PublicAddress(r));
  server.LogAlert(r.client().NickName + " (" + r.client().IPAddress + ") created room " +
                  room.Name);
}

void FindRoomServer(DirRequest& r) {
  Server& server = r.server();
  if (server.network().OnNetwork()) return FindRoomOnNetwork(r);
  // A name no room can have is not looked for.
  if (!RoomNameWithinLimits(server, r.Word(1)) || !server.RoomExists(r.Word(1))) {
    r.Reply(":$$SERVER$$ 702 $$NICKNAME$$ :Channel not found");
    return;
  }
  const RoomRecord& room = server.st.Rooms[server.FindRoom(r.Word(1))];
  int cat = FindCategory(server, room.Category);
  if (cat == 0) return;  // the category was deleted after the room was made

  std::string peer = r.PeerAddress();
  std::string local = r.LocalAddress();
  if (!server.st.Categories[cat].IsPublic) {
    if (!IsStaffNick(r.client())) {
      r.Reply(kNoPermission);
    } else {
      ReplyAddress(r, peer == local ? local : PublicAddress(r));
    }
    return;
  }
  if (peer == local) {
    ReplyAddress(r, local);
  } else if (peer == "127.0.0.1") {
    r.Reply(":$$SERVER$$ 613 $$NICKNAME$$ :127.0.0.1 6668");
  } else {
    ReplyAddress(r, PublicAddress(r));
  }
}

void ListCategories(DirRequest& r) {
  Server& server = r.server();
  r.Reply(":$$SERVER$$ NOTICE $$NICKNAME$$ :$$B$$Avaliable Categories$$B$$");
  bool staff = IsStaffNick(r.client());
  for (int i = 1; i <= kCategoryCapacity; ++i) {
    const CategoryRecord& cat = server.st.Categories[i];
    if (cat.CatID.empty() || !(cat.IsPublic || staff)) continue;
    // The category texts are joined after the expansion: they are not templates.
    std::string line = ExpandDirReply(server, ":$$SERVER$$ NOTICE $$NICKNAME$$ :", r.slot()) +
                       ToUpper(cat.CatID) + " - " + cat.Name + "\r\n";
    server.SendToDirClient(line, r.slot());
  }
}

}  // namespace tarvelon
