/*
 * Decides whether a client may make a room, picks a free entry of the Rooms table and fills it for
 * the IRCX form of CREATE. The checks run as a chain in which the first failure returns 0 and a
 * refusal template; 0 can mean "none" because rooms and categories are numbered from 1.
 * CreateIrcxRoom drives the whole path: name form, reservation, filling, the wait for a first
 * member, then the replies. The texts keep their $$NAME$$ words for the server that sends them to
 * expand.
 */
#include "protocol/room_reservation.h"

#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

constexpr std::string_view kInvalidName =
    ":$$SERVER$$ 706 $$NICKNAME$$ :Channel name is not valid";
constexpr std::string_view kNoPermission =
    ":$$SERVER$$ 908 $$NICKNAME$$ :No permissions to perform command";
constexpr std::string_view kNoRoomLeft =
    ":$$SERVER$$ 999 $$NICKNAME$$ :The limit of channels has been reached";

constexpr std::string_view kCutOff =
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :The network cannot be reached now: no new room can be made";

// The key is a parameter, not read from the room, so that the same text can be built with an empty
// key for the debug log.
std::string CreatedNotice(const RoomRecord& room, std::string_view key) {
  return ":$$SERVER$$ NOTICE $$NICKNAME$$ :The room $$B$$" + room.Name +
         "$$B$$ has been created with an OwnerKey of $$B$$" + std::string(key) + "$$B$$.";
}

}  // namespace

// Goes by the leading apostrophe of the nickname, not by the IsStaff flag that
// ReserveRoomForCreate tests, so the two can differ for one client.
bool IsStaffNick(const ClientRecord& c) { return c.NickName.starts_with("'"); }

int FindCategory(const Server& server, std::string_view id) {
  std::string wanted = ToUpper(id);
  for (int i = 1; i <= kCategoryCapacity; ++i) {
    const CategoryRecord& cat = server.st.Categories[i];
    // Unused entries have an empty CatID and are passed over, so an empty `id` finds nothing
    // instead of the first unused entry.
    if (!cat.CatID.empty() && ToUpper(cat.CatID) == wanted) return i;
  }
  return 0;
}

bool RoomNameWithinLimits(const Server& server, std::string_view name) {
  return NameWithinLimit(name, server.extended().roomNameLength);
}

int ReserveRoom(Server& server, const ClientRecord& requester, std::string_view name,
                std::string_view category, std::string* refusal) {
  if (!RoomNameWithinLimits(server, name)) {
    *refusal = std::string(kInvalidName);
    return 0;
  }
  NetworkHooks& network = server.network();
  // Stops only a server that belongs to a network but is cut off from it; one that runs alone goes
  // on. It precedes the search for the name, which also asks the network.
  if (network.OnNetwork() && !network.Reachable()) {
    *refusal = std::string(kCutOff);
    return 0;
  }
  // On a network the name may be held on another node.
  if (server.RoomExists(name) || network.FindRoom(name)) {
    *refusal = ":$$SERVER$$ 705 $$NICKNAME$$ :Channel with same name exists";
    return 0;
  }
  int room = server.FindFreeRoom();
  // Tested before the category, so with a full table even an unknown category is answered with
  // 999.
  if (room == 0) {
    *refusal = std::string(kNoRoomLeft);
    return 0;
  }
  int cat = FindCategory(server, category);
  if (cat == 0) {
    *refusal = ":$$SERVER$$ 701 $$NICKNAME$$ :Category not found";
    return 0;
  }
  if (!server.st.Categories[cat].IsPublic && !IsStaffNick(requester)) {
    *refusal = std::string(kNoPermission);
    return 0;
  }
  return room;
}

int ReserveRoomForCreate(Server& server, const ClientRecord& requester, std::string_view name,
                         std::string_view category, std::string* refusal) {
  const int room = ReserveRoom(server, requester, name, category, refusal);
  // Reached with a room number only when the other checks passed; a 0 from ReserveRoom keeps the
  // refusal it came with. Nothing has been filled yet, so returning 0 here leaves no room to undo.
  if (room != 0 && !requester.IsStaff && server.UnjoinedRoomsFull(requester.IPAddress)) {
    server.LogDebug("** " + requester.IPAddress + " holds the rooms nobody joined it may make");
    *refusal = std::string(kNoRoomLeft);
    return 0;
  }
  return room;
}

void FillIrcxRoom(Server& server, int index, std::string_view name, std::string_view category,
                  std::string_view ownerKey) {
  RoomRecord& room = server.st.Rooms[index];
  // Stored in upper case because FindCategory ignores case: a request for "gn" and one for "GN"
  // give rooms with the same Category text.
  room.Category = ToUpper(category);
  room.OwnerKey = std::string(ownerKey);
  server.NameRoom(index, name);
  room.CreationTime = std::to_string(UnixTimeNow());
  room.Topic.clear();
  room.Modes = "nt";
}

std::vector<RoomReply> CreateIrcxRoom(Server& server, const ClientRecord& requester,
                                      std::string_view name, std::string_view category,
                                      std::string_view ownerKey) {
  // Tests the form of the name; its length and characters are tested later in ReserveRoom, with
  // the same 706 answer.
  if (!IsRoomName(name)) return {{std::string(kInvalidName), ""}};
  std::string refusal;
  int index = ReserveRoomForCreate(server, requester, name, category, &refusal);
  if (index == 0) return {{refusal, ""}};
  FillIrcxRoom(server, index, name, category, ownerKey);
  server.AwaitFirstMember(index, requester.IPAddress);

  // Read back after filling, so the notice shows the name and key as the table holds them.
  const RoomRecord& room = server.st.Rooms[index];
  std::vector<RoomReply> replies = {{CreatedNotice(room, room.OwnerKey), CreatedNotice(room, "")}};
  // "#Lobby" gets this second notice, "%#Lobby" does not, since only the very first character
  // counts.
  if (name.starts_with("#")) {
    replies.push_back(
        {":$$SERVER$$ NOTICE $$NICKNAME$$ :This room will not be accessible by the MSN Chat "
         "Client. If you want the room to be accessible by the MSN Chat Client, use the room "
         "prefix '%#' instead of '#'",
         ""});
  }
  return replies;
}

}  // namespace tarvelon
