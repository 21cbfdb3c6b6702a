#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon {

class Server;

// Making a room in the Rooms table, for the directory's CREATE and for the
// chat server's CREATE and JOIN of a new room. The replies are templates;
// each server expands and sends them for its own slot.

// A reply template and the copy of it the debug log gets ("" = the same):
// the creation notice names the owner key, which no log shows.
struct RoomReply {
  std::string text;
  std::string debugText;
};

bool IsStaffNick(const ClientRecord& c);

// The first category whose CatID equals the text ignoring case; 0 for none.
int FindCategory(const Server& server, std::string_view id);

// A room name within the input limits: visible characters only and at most
// room_name_length bytes (core/text.h). Every way of making or finding a
// room by a client's name asks this first.
bool RoomNameWithinLimits(const Server& server, std::string_view name);

// The checks every way of making a room makes, in their order: the name is
// within the input limits (706), the name is free (705), a room slot is free
// (999), the category exists (701) and may be used by the requester (908).
// The free room's number, or 0 with the refusal in `refusal`.
int ReserveRoom(Server& server, const ClientRecord& requester, std::string_view name,
                std::string_view category, std::string* refusal);

// ReserveRoom for a CREATE, whose room waits for its first member: beyond
// the checks of ReserveRoom, an address that already holds
// rooms_per_address rooms nobody joined gets the 999 of a full table (staff
// may make more).
int ReserveRoomForCreate(Server& server, const ClientRecord& requester, std::string_view name,
                         std::string_view category, std::string* refusal);

// Fills a reserved room as the IRCX form of CREATE does: no topic, modes nt.
void FillIrcxRoom(Server& server, int room, std::string_view name, std::string_view category,
                  std::string_view ownerKey);

// CREATE name category key in the IRCX form, once its three parameters are
// there: the name check (706), the reservation and the filled room. The
// replies in the order they are sent.
std::vector<RoomReply> CreateIrcxRoom(Server& server, const ClientRecord& requester,
                                      std::string_view name, std::string_view category,
                                      std::string_view ownerKey);

}  // namespace tarvelon
