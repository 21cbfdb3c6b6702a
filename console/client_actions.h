#pragma once

#include <string>
#include <vector>

namespace tarvelon {

class Server;

// "Disconnect Client": the QUIT line to the client's room (the client
// included), the ERROR line to the client, then the connection is closed and
// the slot released. Engine thread.
void DisconnectClient(Server& server, int slot);

// "Kill Client": every listed slot (in list order) whose client comes from
// `address` gets the KILL line sent to the others in its room, its ERROR
// line, and is closed and released. Engine thread.
void KillClients(Server& server, const std::string& address, const std::vector<int>& listedSlots);

}  // namespace tarvelon
