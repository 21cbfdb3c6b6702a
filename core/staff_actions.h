#pragma once

// What staff do to clients that may be on any node of a network: a KILL's
// lines and a broadcast notice to the rooms. The node holding the clients
// runs these, for its own staff and for another node's.

#include <string>
#include <string_view>

#include "core/leave_reason.h"

namespace tarvelon {

class Server;

// Who gives a KILL, and why (cut as a relayed message is).
struct KillOrder {
  std::string killerNick;
  std::string killerIdent;
  std::string reason;
};

// A KILL of the chat client on `target`: the alert, then the KILL and ERROR
// lines to the client. Returns how it leaves (its room hears the QUIT); the
// caller releases the slot with it.
LeaveReason SendKillLines(Server& server, int target, KillOrder order);

// A broadcast: "<ShortChat> NOTICE <room> :<text>" to every connected chat
// client in a room, each addressed to its own room.
void NoticeEveryRoomMember(Server& server, std::string_view text);

}  // namespace tarvelon
