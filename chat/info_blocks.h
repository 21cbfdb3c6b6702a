#pragma once

namespace tarvelon {

class Server;

// The information block (INFO, ABOUT) and the credits block (CREDITS), the
// same lines as the directory's ABOUT and CREDITS, each line ending in CR LF,
// expanded once for the slot and sent in one piece.
void SendChatInfo(Server& server, int slot);
void SendChatCredits(Server& server, int slot);

}  // namespace tarvelon
