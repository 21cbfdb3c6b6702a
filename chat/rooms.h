#pragma once

#include <string>
#include <string_view>

#include "chat/delivery.h"

namespace tarvelon {

class Server;

// The JOIN line of a joiner in each dialect, built from its record.
DialectTexts JoinLines(Server& server, int slot, std::string_view room);
// A member's NAMES entry in each dialect, each followed by one space.
DialectTexts NamesEntry(Server& server, int slot);

// Enters an existing room (key "" when none): the member key and mode "i",
// the JOIN lines to the room, the NAMES lines and 366 to the joiner, the +o
// and +q announcements for the host and owner keys.
void JoinRoom(Server& server, std::string_view room, int slot, std::string_view key);

// The NAMES lines of a room for the joiner, highest slot first, five entries
// a line, then the Services line when ShowServices is on.
void SendNames(Server& server, std::string_view room, int joinerSlot);

}  // namespace tarvelon
