#pragma once

#include <functional>
#include <string>

namespace tarvelon {

class Server;

// A nickname Services gives a chat client (OPEROK C, FNICK) is the network's
// like any other: on a network it is taken in the shared table before it is
// the client's. `give` runs with the nickname once it is the client's to
// take (at once standalone, or when the client holds it already), with ""
// when the network refused it; never after the connection on `slot` went.
void TakeServicesNick(Server& server, int slot, std::string nick,
                      std::function<void(const std::string&)> give);

}  // namespace tarvelon
