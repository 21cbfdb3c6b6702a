#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/delivery.h"

namespace tarvelon {

class Server;

// The JOIN line of a joiner in each dialect, built from its record.
DialectTexts JoinLines(Server& server, int slot, std::string_view room);
// A member's NAMES entry in each dialect, each followed by one space.
DialectTexts NamesEntry(Server& server, int slot);

// Enters an existing room (key "" when none): the member key and mode "i",
// the JOIN lines to the room, the NAMES lines and 366 to the joiner, the +o
// and +q announcements for the host and owner keys; `asOwner` announces +q
// whatever the key (the joiner has just made the room).
void JoinRoom(Server& server, std::string_view room, int slot, std::string_view key,
              bool asOwner = false);

// A member leaves its room (PART, KICK): `roomLine` to every member, the
// leaver included; Members - 1, the room cleared when empty; Services told
// of the room change.
void LeaveRoom(Server& server, int slot, std::string_view roomLine);

// The NAMES lines of a room, highest slot first, five entries a line, then
// the Services line when ShowServices is on: to the joiner's slots in the
// room (after a JOIN), or to `receivers` (the NAMES command).
void SendNames(Server& server, std::string_view room, int joinerSlot);
void SendNamesTo(Server& server, std::string_view room, int slot, const std::vector<int>& receivers);

}  // namespace tarvelon
