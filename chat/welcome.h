#pragma once

namespace tarvelon {

class Server;

// The full welcome of a client that has just become an IRCX client: 001 to
// 005, the LUSERS lines and the message of the day from motd.txt.
void SendIRCMOTD(Server& server, int slot);
// The welcome of the MSN dialects on every accepted NICK: 001 to 004, the
// LUSERS lines and 422.
void SendShortWelcome(Server& server, int slot);
// The MOTD command: 375, the lines of motd.txt, 376; 422 when it cannot be read.
void SendMotdCommand(Server& server, int slot);
// The LUSERS command: the welcome's LUSERS lines.
void SendLusersCommand(Server& server, int slot);

}  // namespace tarvelon
