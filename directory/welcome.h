#pragma once

namespace tarvelon {

class Server;

// The directory's own welcome blocks; the chat server has blocks of the same
// names, so these live in their own namespace.
namespace directory {

// The short welcome of MSN clients (after NICK and GateKeeper completion).
void SendDirShortWelcome(Server& server, int slot);

// The full welcome of a plain IRC client with motd.txt, then the help block.
void SendIRCMOTD(Server& server, int slot);

// The directory help block (COMMANDS).
void SendDirHelp(Server& server, int slot);

}  // namespace directory
}  // namespace tarvelon
