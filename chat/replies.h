#pragma once

#include <string>
#include <string_view>

namespace tarvelon {

class Server;

// A reply template expanded for a chat slot.
std::string ExpandFor(Server& server, std::string_view reply, int slot);
// Expands a reply template for the slot, adds CR LF and sends it there.
void SendReply(Server& server, int slot, std::string_view reply);
// The same with "$$ROOM$$" standing for `room` instead of the slot's room.
void SendReplyNamingRoom(Server& server, int slot, std::string reply, std::string_view room);
// A reply whose debug line is `debugReply` expanded (a secret it echoes cut).
void SendReply(Server& server, int slot, std::string_view reply, std::string_view debugReply);

}  // namespace tarvelon
