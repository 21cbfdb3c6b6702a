#pragma once

#include <string_view>

#include "core/transport.h"

namespace tarvelon {

class Server;

// AUTH on either server: the GateKeeper and NTLM handshake emulation.
// True when the line completed a GateKeeper authentication (the directory
// then sends its short welcome).
bool HandleAuth(Server& server, Side side, std::string_view line, int slot);

// IRCVERS on either server. Returns false when the chat server refused the
// dialect and released the slot.
bool HandleIrcVers(Server& server, Side side, std::string_view line, int slot);

// The IRCX status reply (numeric 800) with state 1 or 0.
inline constexpr std::string_view kIrcxStatusOn =
    ":$$SERVER$$ 800 * 1 0 GateKeeper,NTLM,ANON 512 *";
inline constexpr std::string_view kIrcxStatusOff =
    ":$$SERVER$$ 800 * 0 0 GateKeeper,NTLM,ANON 512 *";

}  // namespace tarvelon
