#pragma once

#include <string>
#include <string_view>

#include "core/records.h"

namespace tarvelon {

// How a chat client leaves its slot: what its room hears, what the client is
// told last, and whether Services and the connected-clients list learn of it.
// Every way out of a chat slot is Server::ReleaseChatClient with one of these;
// the paths differ only in these texts and choices.
struct LeaveReason {
  // Sent to the members of the client's room; "" sends nothing.
  std::string roomLine;
  // The client receives roomLine too: it is still connected when the room
  // hears of it (Disconnect Client).
  bool roomLineToClient = false;
  // Sent to the client after its room has been told, just before its socket
  // closes, on the console's behalf; "" for none. Lines the client must see
  // before its room hears anything are sent by the caller first.
  std::string farewell;
  // The room is left (roomLine, Members - 1, an empty room cleared).
  bool leaveRoom = true;
  // Services and the connected-clients list are told (ClientDisconnected),
  // while the record still holds the client; before the room when
  // `servicesFirst`, after it otherwise.
  bool tellServices = true;
  bool servicesFirst = false;

  // A client that is gone or refused: ":nick!ident QUIT :reason" to its room.
  static LeaveReason Gone(const ClientRecord& c, std::string_view reason) {
    LeaveReason leave;
    leave.roomLine = ":" + c.NickName + "!" + c.Ident + " QUIT :" + std::string(reason) + "\r\n";
    return leave;
  }
  // Stop Service: the socket is closed and the slot cleared; nobody is told
  // and the rooms are cleared by the caller.
  static LeaveReason Stopped() {
    LeaveReason leave;
    leave.leaveRoom = false;
    leave.tellServices = false;
    return leave;
  }
};

}  // namespace tarvelon
