#pragma once

#include <string>
#include <vector>

namespace tarvelon {

class Server;

// A row of the connected-clients list as the operator saw it. The list may
// lag behind the engine (a client left and another took its slot, or changed
// its nickname), so every action re-checks that the row still describes the
// slot's client before it touches anything.
struct ClientRowRef {
  int slot = 0;
  std::string nickName;
  std::string address;
};

// True when `row`'s slot is a chat slot in use whose client still has the
// row's nickname and address.
bool RowDescribesClient(const Server& server, const ClientRowRef& row);

// "Disconnect Client": the QUIT line to the client's room (the client
// included), the ERROR line to the client, then the connection is closed and
// the slot released. Nothing when the row no longer describes the slot's
// client. Engine thread.
void DisconnectClient(Server& server, const ClientRowRef& row);

// "Kill Client": every listed row (in list order) that still describes its
// slot's client and comes from `address` gets the KILL line sent to the
// others in its room, its ERROR line, and is closed and released. Engine
// thread.
void KillClients(Server& server, const std::string& address,
                 const std::vector<ClientRowRef>& listedRows);

}  // namespace tarvelon
