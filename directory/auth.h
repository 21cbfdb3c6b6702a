#pragma once

#include <string_view>

#include "core/transport.h"

namespace tarvelon {

class Server;

// AUTH on either server: the GateKeeper and NTLM handshake emulation.
void HandleAuth(Server& server, Side side, std::string_view line, int slot);

// IRCVERS on either server. Returns false when the chat server refused the
// dialect and released the slot.
bool HandleIrcVers(Server& server, Side side, std::string_view line, int slot);

}  // namespace tarvelon
