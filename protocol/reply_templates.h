#pragma once

#include <string>
#include <string_view>

#include "core/transport.h"

namespace tarvelon {

class Server;
struct ClientRecord;

// Expands the $$NAME$$ placeholders of a reply template for one directory
// slot. May fill the slot's NickName ("nickname") and Ident.
std::string ExpandDirReply(Server& server, std::string_view reply, int slot);

// The same for a chat slot. May fill NickName ("*") and Ident, and raises
// PeakUsers through CountChatUsers.
std::string ExpandChatReply(Server& server, std::string_view reply, int slot);

// The client record of a slot on either side.
ClientRecord& SlotRecord(Server& server, Side side, int slot);

// The peer address of a slot: the IPAddress taken at accept, else what the
// socket reports.
std::string SlotPeerAddress(Server& server, Side side, int slot);

// The ident a GateKeeper authentication gives: the masked peer address
// followed by "@GateKeeper".
std::string GateKeeperIdent(Server& server, Side side, int slot);

// $$SERVERADDR$$: ServerIP when known, else the local end of the slot's socket.
std::string ServerAddressFor(Server& server, Side side, int slot);

}  // namespace tarvelon
