// Room lookup (FINDS), room creation (CREATE) and the category list.

#include <string>
#include <string_view>

#include "core/server.h"
#include "core/text.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "protocol/reply_templates.h"

namespace tarvelon {

namespace {

// The port the chat server's address replies name; the text is fixed.
constexpr std::string_view kChatPortText = "6668";

constexpr std::string_view kNoPermission =
    ":$$SERVER$$ 908 $$NICKNAME$$ :No permissions to perform command";
constexpr std::string_view kRoomExists =
    ":$$SERVER$$ 705 $$NICKNAME$$ :Channel with same name exists";
constexpr std::string_view kRoomLimit =
    ":$$SERVER$$ 999 $$NICKNAME$$ :The limit of channels has been reached";
constexpr std::string_view kCreateParams =
    ":$$SERVER$$ 461 $$NICKNAME$$ CREATE :Not enough parameters";

bool IsStaffNick(const ClientRecord& c) { return c.NickName.starts_with("'"); }

// The first category whose CatID equals the text ignoring case; 0 for none.
int FindCategory(const Server& server, std::string_view id) {
  std::string wanted = ToUpper(id);
  for (int i = 1; i <= kCategoryCapacity; ++i) {
    const CategoryRecord& cat = server.st.Categories[i];
    if (!cat.CatID.empty() && ToUpper(cat.CatID) == wanted) return i;
  }
  return 0;
}

void ReplyAddress(DirRequest& r, std::string_view address) {
  r.Reply(":$$SERVER$$ 613 $$NICKNAME$$ :" + std::string(address) + " " +
          std::string(kChatPortText));
}

// ServerIP, or the local end of the client's connection while it is unknown.
std::string PublicAddress(DirRequest& r) {
  const std::string& serverIP = r.server().st.ServerIP;
  return serverIP.empty() ? r.LocalAddress() : serverIP;
}

// The category step of CREATE: 701 or 908 refuse; true lets the room be made.
bool CategoryAllowsCreate(DirRequest& r, std::string_view id) {
  int cat = FindCategory(r.server(), id);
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

// The creation notice; the debug log gets a copy without the owner key.
void ReplyRoomCreated(DirRequest& r, const RoomRecord& room) {
  auto notice = [&room](std::string_view key) {
    return ":$$SERVER$$ NOTICE $$NICKNAME$$ :The room $$B$$" + room.Name +
           "$$B$$ has been created with an OwnerKey of $$B$$" + std::string(key) + "$$B$$.";
  };
  Server& server = r.server();
  std::string text = ExpandDirReply(server, notice(room.OwnerKey), r.slot()) + "\r\n";
  std::string debugText = ExpandDirReply(server, notice(""), r.slot()) + "\r\n";
  server.SendToDirClient(text, r.slot(), debugText);
}

// The checks both CREATE forms make, in their order: the name is free, a
// room slot is free, the category may be used. The free room's number, or 0
// after the refusal has been sent.
int ReserveRoom(DirRequest& r, std::string_view name, std::string_view category) {
  Server& server = r.server();
  if (server.RoomExists(name)) {
    r.Reply(kRoomExists);
    return 0;
  }
  int slot = server.FindFreeRoom();
  if (slot == 0) {
    r.Reply(kRoomLimit);
    return 0;
  }
  return CategoryAllowsCreate(r, category) ? slot : 0;
}

void CreateRoomIrcx(DirRequest& r) {
  Server& server = r.server();
  if (r.P() < 3) {
    r.Reply(kCreateParams);
    return;
  }
  std::string_view name = r.Word(1);
  if (!IsRoomName(name)) {
    r.Reply(":$$SERVER$$ 706 $$NICKNAME$$ :Channel name is not valid");
    return;
  }
  int slot = ReserveRoom(r, name, r.Word(2));
  if (slot == 0) return;

  RoomRecord& room = server.st.Rooms[slot];
  room.Category = ToUpper(r.Word(2));
  room.OwnerKey = std::string(r.Word(3));
  server.NameRoom(slot, name);
  room.CreationTime = std::to_string(UnixTimeNow());
  room.Topic.clear();
  room.Modes = "nt";

  ReplyRoomCreated(r, room);
  if (name.starts_with("#")) {
    r.Reply(":$$SERVER$$ NOTICE $$NICKNAME$$ :This room will not be accessible by the MSN Chat "
            "Client. If you want the room to be accessible by the MSN Chat Client, use the room "
            "prefix '%#' instead of '#'");
  }
}

// CREATE category name topic modes [limit] ... key, the MSN chat control's form.
void CreateRoomMsn(DirRequest& r) {
  Server& server = r.server();
  if (r.P() < 8) {
    r.Reply(kCreateParams);
    return;
  }
  server.LogDebug("** using webchat or non-ircx");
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
  room.Topic = std::string(r.Word(3));

  std::string local = r.LocalAddress();
  if (server.st.ServerIP.empty()) server.st.ServerIP = local;
  ReplyAddress(r, r.PeerAddress() == local ? local : server.st.ServerIP);
  server.LogAlert(r.client().NickName + " (" + r.client().IPAddress + ") created room " +
                  room.Name);
}

}  // namespace

void FindRoomServer(DirRequest& r) {
  Server& server = r.server();
  if (r.P() < 1) {
    r.Reply(":$$SERVER$$ 461 $$NICKNAME$$ FINDS :Not enough parameters");
    return;
  }
  if (!server.RoomExists(r.Word(1))) {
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

void CreateRoom(DirRequest& r) {
  if (r.client().IRCVers == kIRCX) {
    CreateRoomIrcx(r);
  } else {
    CreateRoomMsn(r);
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
